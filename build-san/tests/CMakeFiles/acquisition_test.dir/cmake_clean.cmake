file(REMOVE_RECURSE
  "../bin/acquisition_test"
  "../bin/acquisition_test.pdb"
  "CMakeFiles/acquisition_test.dir/acquisition_test.cpp.o"
  "CMakeFiles/acquisition_test.dir/acquisition_test.cpp.o.d"
  "acquisition_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/acquisition_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
