file(REMOVE_RECURSE
  "../bin/stats_test"
  "../bin/stats_test.pdb"
  "CMakeFiles/stats_test.dir/stats_test.cpp.o"
  "CMakeFiles/stats_test.dir/stats_test.cpp.o.d"
  "stats_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/stats_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
