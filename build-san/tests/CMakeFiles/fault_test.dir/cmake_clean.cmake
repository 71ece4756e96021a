file(REMOVE_RECURSE
  "../bin/fault_test"
  "../bin/fault_test.pdb"
  "CMakeFiles/fault_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/fault_test_autogen.dir/ParseCache.txt"
  "fault_test_autogen"
  "CMakeFiles/fault_test.dir/fault_test.cpp.o"
  "CMakeFiles/fault_test.dir/fault_test.cpp.o.d"
  "CMakeFiles/fault_test.dir/fault_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/fault_test.dir/fault_test_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/fault_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/fault_test.dir/support/qt_main.cpp.o.d"
  "fault_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/fault_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
