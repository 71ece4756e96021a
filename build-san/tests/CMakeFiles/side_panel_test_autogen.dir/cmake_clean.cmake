file(REMOVE_RECURSE
  "CMakeFiles/side_panel_test_autogen"
  "side_panel_test_autogen/mocs_compilation.cpp"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/side_panel_test_autogen.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
