file(REMOVE_RECURSE
  "CMakeFiles/modes_test_autogen"
  "modes_test_autogen/mocs_compilation.cpp"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/modes_test_autogen.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
