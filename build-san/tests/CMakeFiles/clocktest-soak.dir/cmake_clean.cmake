file(REMOVE_RECURSE
  "../bin/clocktest-soak"
  "../bin/clocktest-soak.pdb"
  "CMakeFiles/clocktest-soak.dir/soak/soak_main.cpp.o"
  "CMakeFiles/clocktest-soak.dir/soak/soak_main.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/clocktest-soak.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
