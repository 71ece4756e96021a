
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/core/acquisition/frame_assembler.cpp" "src/core/CMakeFiles/clockcore.dir/acquisition/frame_assembler.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/acquisition/frame_assembler.cpp.o.d"
  "/work/main/src/core/acquisition/link_status.cpp" "src/core/CMakeFiles/clockcore.dir/acquisition/link_status.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/acquisition/link_status.cpp.o.d"
  "/work/main/src/core/acquisition/measure_mode.cpp" "src/core/CMakeFiles/clockcore.dir/acquisition/measure_mode.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/acquisition/measure_mode.cpp.o.d"
  "/work/main/src/core/acquisition/port_names.cpp" "src/core/CMakeFiles/clockcore.dir/acquisition/port_names.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/acquisition/port_names.cpp.o.d"
  "/work/main/src/core/acquisition/reading_decoder.cpp" "src/core/CMakeFiles/clockcore.dir/acquisition/reading_decoder.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/acquisition/reading_decoder.cpp.o.d"
  "/work/main/src/core/app/banner.cpp" "src/core/CMakeFiles/clockcore.dir/app/banner.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/app/banner.cpp.o.d"
  "/work/main/src/core/display/channel_panel.cpp" "src/core/CMakeFiles/clockcore.dir/display/channel_panel.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/display/channel_panel.cpp.o.d"
  "/work/main/src/core/display/channel_stats.cpp" "src/core/CMakeFiles/clockcore.dir/display/channel_stats.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/display/channel_stats.cpp.o.d"
  "/work/main/src/core/display/trend_data.cpp" "src/core/CMakeFiles/clockcore.dir/display/trend_data.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/display/trend_data.cpp.o.d"
  "/work/main/src/core/display/verdict.cpp" "src/core/CMakeFiles/clockcore.dir/display/verdict.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/display/verdict.cpp.o.d"
  "/work/main/src/core/limits/limit_store.cpp" "src/core/CMakeFiles/clockcore.dir/limits/limit_store.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/limits/limit_store.cpp.o.d"
  "/work/main/src/core/limits/mode_selection.cpp" "src/core/CMakeFiles/clockcore.dir/limits/mode_selection.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/limits/mode_selection.cpp.o.d"
  "/work/main/src/core/pipeline/reading_pipeline.cpp" "src/core/CMakeFiles/clockcore.dir/pipeline/reading_pipeline.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/pipeline/reading_pipeline.cpp.o.d"
  "/work/main/src/core/record/record_export.cpp" "src/core/CMakeFiles/clockcore.dir/record/record_export.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/record/record_export.cpp.o.d"
  "/work/main/src/core/record/record_listener.cpp" "src/core/CMakeFiles/clockcore.dir/record/record_listener.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/record/record_listener.cpp.o.d"
  "/work/main/src/core/record/record_sql.cpp" "src/core/CMakeFiles/clockcore.dir/record/record_sql.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/record/record_sql.cpp.o.d"
  "/work/main/src/core/record/record_store.cpp" "src/core/CMakeFiles/clockcore.dir/record/record_store.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/record/record_store.cpp.o.d"
  "/work/main/src/core/stats/capability.cpp" "src/core/CMakeFiles/clockcore.dir/stats/capability.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/stats/capability.cpp.o.d"
  "/work/main/src/core/text/gbk.cpp" "src/core/CMakeFiles/clockcore.dir/text/gbk.cpp.o" "gcc" "src/core/CMakeFiles/clockcore.dir/text/gbk.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
