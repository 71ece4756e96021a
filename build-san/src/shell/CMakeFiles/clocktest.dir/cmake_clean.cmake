file(REMOVE_RECURSE
  "../../bin/clocktest"
  "../../bin/clocktest.pdb"
  "CMakeFiles/clocktest.dir/app/main.cpp.o"
  "CMakeFiles/clocktest.dir/app/main.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/clocktest.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
