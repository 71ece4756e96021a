# CMake generated Testfile for 
# Source directory: /work/main/tests
# Build directory: /work/main/build-san/tests
# 
# This file includes the relevant testing commands required for 
# testing this directory and lists subdirectories to be tested as well.
include("/work/main/build-san/tests/acquisition_test[1]_include.cmake")
include("/work/main/build-san/tests/display_test[1]_include.cmake")
include("/work/main/build-san/tests/stats_test[1]_include.cmake")
include("/work/main/build-san/tests/pipeline_test[1]_include.cmake")
include("/work/main/build-san/tests/limits_test[1]_include.cmake")
include("/work/main/build-san/tests/sim_test[1]_include.cmake")
include("/work/main/build-san/tests/window_test[1]_include.cmake")
include("/work/main/build-san/tests/export_test[1]_include.cmake")
include("/work/main/build-san/tests/modes_test[1]_include.cmake")
include("/work/main/build-san/tests/serial_test[1]_include.cmake")
include("/work/main/build-san/tests/side_panel_test[1]_include.cmake")
include("/work/main/build-san/tests/gbk_test[1]_include.cmake")
include("/work/main/build-san/tests/fault_test[1]_include.cmake")
include("/work/main/build-san/tests/lifecycle_test[1]_include.cmake")
include("/work/main/build-san/tests/record_test[1]_include.cmake")
include("/work/main/build-san/tests/record_fault_test[1]_include.cmake")
include("/work/main/build-san/tests/record_cli_test[1]_include.cmake")
