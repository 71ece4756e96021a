file(REMOVE_RECURSE
  "../bin/limits_test"
  "../bin/limits_test.pdb"
  "CMakeFiles/limits_test.dir/limits_test.cpp.o"
  "CMakeFiles/limits_test.dir/limits_test.cpp.o.d"
  "limits_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/limits_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
