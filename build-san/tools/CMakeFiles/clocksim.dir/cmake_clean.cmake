file(REMOVE_RECURSE
  "CMakeFiles/clocksim.dir/sim_source.cpp.o"
  "CMakeFiles/clocksim.dir/sim_source.cpp.o.d"
  "libclocksim.a"
  "libclocksim.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/clocksim.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
