file(REMOVE_RECURSE
  "CMakeFiles/clockui_autogen"
  "clockui_autogen/mocs_compilation.cpp"
)

# Per-language clean rules from dependency scanning.
foreach(lang )
  include(CMakeFiles/clockui_autogen.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
