file(REMOVE_RECURSE
  "../bin/export_test"
  "../bin/export_test.pdb"
  "CMakeFiles/export_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/export_test_autogen.dir/ParseCache.txt"
  "export_test_autogen"
  "CMakeFiles/export_test.dir/export_test.cpp.o"
  "CMakeFiles/export_test.dir/export_test.cpp.o.d"
  "CMakeFiles/export_test.dir/export_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/export_test.dir/export_test_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/export_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/export_test.dir/support/qt_main.cpp.o.d"
  "export_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/export_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
