file(REMOVE_RECURSE
  "CMakeFiles/clockui_autogen.dir/AutogenUsed.txt"
  "CMakeFiles/clockui_autogen.dir/ParseCache.txt"
  "clockui_autogen"
  "CMakeFiles/clockui.dir/acquisition/serial_link.cpp.o"
  "CMakeFiles/clockui.dir/acquisition/serial_link.cpp.o.d"
  "CMakeFiles/clockui.dir/app/clock_test_app.cpp.o"
  "CMakeFiles/clockui.dir/app/clock_test_app.cpp.o.d"
  "CMakeFiles/clockui.dir/app/main_window.cpp.o"
  "CMakeFiles/clockui.dir/app/main_window.cpp.o.d"
  "CMakeFiles/clockui.dir/app/qt_timer.cpp.o"
  "CMakeFiles/clockui.dir/app/qt_timer.cpp.o.d"
  "CMakeFiles/clockui.dir/app/side_panel.cpp.o"
  "CMakeFiles/clockui.dir/app/side_panel.cpp.o.d"
  "CMakeFiles/clockui.dir/clockui_autogen/mocs_compilation.cpp.o"
  "CMakeFiles/clockui.dir/clockui_autogen/mocs_compilation.cpp.o.d"
  "CMakeFiles/clockui.dir/display/log_box.cpp.o"
  "CMakeFiles/clockui.dir/display/log_box.cpp.o.d"
  "CMakeFiles/clockui.dir/display/log_export.cpp.o"
  "CMakeFiles/clockui.dir/display/log_export.cpp.o.d"
  "CMakeFiles/clockui.dir/display/look.cpp.o"
  "CMakeFiles/clockui.dir/display/look.cpp.o.d"
  "CMakeFiles/clockui.dir/display/trend_plot.cpp.o"
  "CMakeFiles/clockui.dir/display/trend_plot.cpp.o.d"
  "libclockui.a"
  "libclockui.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/clockui.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
