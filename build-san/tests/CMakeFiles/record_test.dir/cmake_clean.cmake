file(REMOVE_RECURSE
  "../bin/record_test"
  "../bin/record_test.pdb"
  "CMakeFiles/record_test.dir/record_test.cpp.o"
  "CMakeFiles/record_test.dir/record_test.cpp.o.d"
  "record_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/record_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
