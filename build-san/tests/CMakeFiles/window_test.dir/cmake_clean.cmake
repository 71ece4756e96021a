file(REMOVE_RECURSE
  "../bin/window_test"
  "../bin/window_test.pdb"
  "CMakeFiles/window_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/window_test_autogen.dir/ParseCache.txt"
  "window_test_autogen"
  "CMakeFiles/window_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/window_test.dir/support/qt_main.cpp.o.d"
  "CMakeFiles/window_test.dir/window_test.cpp.o"
  "CMakeFiles/window_test.dir/window_test.cpp.o.d"
  "CMakeFiles/window_test.dir/window_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/window_test.dir/window_test_autogen/mocs_compilation.cpp.o.d"
  "window_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/window_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
