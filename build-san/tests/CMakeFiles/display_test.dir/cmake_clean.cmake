file(REMOVE_RECURSE
  "../bin/display_test"
  "../bin/display_test.pdb"
  "CMakeFiles/display_test.dir/display_test.cpp.o"
  "CMakeFiles/display_test.dir/display_test.cpp.o.d"
  "display_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/display_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
