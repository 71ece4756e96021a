file(REMOVE_RECURSE
  "../bin/clocktest-sim"
  "../bin/clocktest-sim.pdb"
  "CMakeFiles/clocktest-sim.dir/clocktest_sim.cpp.o"
  "CMakeFiles/clocktest-sim.dir/clocktest_sim.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/clocktest-sim.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
