file(REMOVE_RECURSE
  "../bin/gbk_test"
  "../bin/gbk_test.pdb"
  "CMakeFiles/gbk_test_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/gbk_test_autogen.dir/ParseCache.txt"
  "gbk_test_autogen"
  "CMakeFiles/gbk_test.dir/gbk_test.cpp.o"
  "CMakeFiles/gbk_test.dir/gbk_test.cpp.o.d"
  "CMakeFiles/gbk_test.dir/gbk_test_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/gbk_test.dir/gbk_test_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/gbk_test.dir/support/qt_main.cpp.o"
  "CMakeFiles/gbk_test.dir/support/qt_main.cpp.o.d"
  "gbk_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/gbk_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
