file(REMOVE_RECURSE
  "../bin/pipeline_test"
  "../bin/pipeline_test.pdb"
  "CMakeFiles/pipeline_test.dir/pipeline_test.cpp.o"
  "CMakeFiles/pipeline_test.dir/pipeline_test.cpp.o.d"
  "pipeline_test[1]_tests.cmake"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/pipeline_test.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
