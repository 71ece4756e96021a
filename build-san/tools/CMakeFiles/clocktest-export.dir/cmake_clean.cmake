file(REMOVE_RECURSE
  "../bin/clocktest-export"
  "../bin/clocktest-export.pdb"
  "CMakeFiles/clocktest-export.dir/clocktest_export.cpp.o"
  "CMakeFiles/clocktest-export.dir/clocktest_export.cpp.o.d"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/clocktest-export.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
