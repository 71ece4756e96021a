file(REMOVE_RECURSE
  "../bin/modes_test"
  "../bin/modes_test.pdb"
  "CMakeFiles/modes_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/modes_test_autogen.dir/ParseCache.txt"
  "modes_test_autogen"
  "CMakeFiles/modes_test.dir/modes_test.cpp.o"
  "CMakeFiles/modes_test.dir/modes_test.cpp.o.d"
  "CMakeFiles/modes_test.dir/modes_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/modes_test.dir/modes_test_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/modes_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/modes_test.dir/support/qt_main.cpp.o.d"
  "modes_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/modes_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
