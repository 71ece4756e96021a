file(REMOVE_RECURSE
  "../bin/serial_test"
  "../bin/serial_test.pdb"
  "CMakeFiles/serial_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/serial_test_autogen.dir/ParseCache.txt"
  "serial_test_autogen"
  "CMakeFiles/serial_test.dir/serial_test.cpp.o"
  "CMakeFiles/serial_test.dir/serial_test.cpp.o.d"
  "CMakeFiles/serial_test.dir/serial_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/serial_test.dir/serial_test_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/serial_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/serial_test.dir/support/qt_main.cpp.o.d"
  "serial_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/serial_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
