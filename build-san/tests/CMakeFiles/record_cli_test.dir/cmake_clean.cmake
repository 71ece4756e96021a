file(REMOVE_RECURSE
  "../bin/record_cli_test"
  "../bin/record_cli_test.pdb"
  "CMakeFiles/record_cli_test.dir/record_cli_test.cpp.o"
  "CMakeFiles/record_cli_test.dir/record_cli_test.cpp.o.d"
  "record_cli_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/record_cli_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
