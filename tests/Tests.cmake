clocktest_core_test(acquisition_test acquisition_test.cpp)
clocktest_core_test(display_test display_test.cpp)
clocktest_core_test(stats_test stats_test.cpp)
include(${CMAKE_CURRENT_SOURCE_DIR}/LimitTests.cmake)
include(${CMAKE_CURRENT_SOURCE_DIR}/SimTests.cmake)

if(CLOCKTEST_BUILD_GUI)
  clocktest_qt_test(window_test window_test.cpp)
  clocktest_qt_test(export_test export_test.cpp)
  clocktest_qt_test(modes_test modes_test.cpp)
  clocktest_qt_test(serial_test serial_test.cpp)
  clocktest_qt_test(side_panel_test side_panel_test.cpp)

  # Noise, bad input and rough handling with the simulator on a pseudo-terminal.
  clocktest_qt_test(fault_test fault_test.cpp)
  add_dependencies(fault_test clocktest-sim)
  target_compile_definitions(fault_test PRIVATE SIM_BINARY="$<TARGET_FILE:clocktest-sim>")
  # The soak harness scripts/soak runs: the real program on real timers, fed by the simulator.
  add_executable(clocktest-soak soak/soak_main.cpp)
  target_link_libraries(clocktest-soak PRIVATE clockui clocksim)
  target_compile_definitions(clocktest-soak PRIVATE CLOCKTEST_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
  add_dependencies(clocktest-soak clocktest-sim)

  # Runs the real program: under the sanitizer build this is also its leak check.
  clocktest_core_test(lifecycle_test lifecycle_test.cpp)
  add_dependencies(lifecycle_test clocktest)
  target_compile_definitions(lifecycle_test PRIVATE PROGRAM_BINARY="$<TARGET_FILE:clocktest>"
                                                    CLOCKTEST_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
endif()
