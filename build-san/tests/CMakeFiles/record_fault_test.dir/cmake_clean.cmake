file(REMOVE_RECURSE
  "../bin/record_fault_test"
  "../bin/record_fault_test.pdb"
  "CMakeFiles/record_fault_test.dir/record_fault_test.cpp.o"
  "CMakeFiles/record_fault_test.dir/record_fault_test.cpp.o.d"
  "record_fault_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/record_fault_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
