file(REMOVE_RECURSE
  "CMakeFiles/fault_test_autogen"
  "fault_test_autogen/mocs_compilation.cpp"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/fault_test_autogen.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
