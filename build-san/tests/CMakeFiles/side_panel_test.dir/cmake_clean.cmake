file(REMOVE_RECURSE
  "../bin/side_panel_test"
  "../bin/side_panel_test.pdb"
  "CMakeFiles/side_panel_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/side_panel_test_autogen.dir/ParseCache.txt"
  "side_panel_test_autogen"
  "CMakeFiles/side_panel_test.dir/side_panel_test.cpp.o"
  "CMakeFiles/side_panel_test.dir/side_panel_test.cpp.o.d"
  "CMakeFiles/side_panel_test.dir/side_panel_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/side_panel_test.dir/side_panel_test_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/side_panel_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/side_panel_test.dir/support/qt_main.cpp.o.d"
  "side_panel_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/side_panel_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
