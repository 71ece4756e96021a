
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/src/shell/acquisition/serial_link.cpp" "src/shell/CMakeFiles/clockui.dir/acquisition/serial_link.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/acquisition/serial_link.cpp.o.d"
  "/work/main/src/shell/app/clock_test_app.cpp" "src/shell/CMakeFiles/clockui.dir/app/clock_test_app.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/app/clock_test_app.cpp.o.d"
  "/work/main/src/shell/app/main_window.cpp" "src/shell/CMakeFiles/clockui.dir/app/main_window.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/app/main_window.cpp.o.d"
  "/work/main/src/shell/app/qt_timer.cpp" "src/shell/CMakeFiles/clockui.dir/app/qt_timer.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/app/qt_timer.cpp.o.d"
  "/work/main/src/shell/app/side_panel.cpp" "src/shell/CMakeFiles/clockui.dir/app/side_panel.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/app/side_panel.cpp.o.d"
  "/work/main/build-san/src/shell/clockui_autogen/mocs_compilation.cpp" "src/shell/CMakeFiles/clockui.dir/clockui_autogen/mocs_compilation.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/clockui_autogen/mocs_compilation.cpp.o.d"
  "/work/main/src/shell/display/log_box.cpp" "src/shell/CMakeFiles/clockui.dir/display/log_box.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/display/log_box.cpp.o.d"
  "/work/main/src/shell/display/log_export.cpp" "src/shell/CMakeFiles/clockui.dir/display/log_export.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/display/log_export.cpp.o.d"
  "/work/main/src/shell/display/look.cpp" "src/shell/CMakeFiles/clockui.dir/display/look.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/display/look.cpp.o.d"
  "/work/main/src/shell/display/trend_plot.cpp" "src/shell/CMakeFiles/clockui.dir/display/trend_plot.cpp.o" "gcc" "src/shell/CMakeFiles/clockui.dir/display/trend_plot.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  "/work/main/build-san/src/core/CMakeFiles/clockcore.dir/DependInfo.cmake"
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
