file(REMOVE_RECURSE
  "../bin/sim_test"
  "../bin/sim_test.pdb"
  "CMakeFiles/sim_test.dir/sim_test.cpp.o"
  "CMakeFiles/sim_test.dir/sim_test.cpp.o.d"
  "sim_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/sim_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
