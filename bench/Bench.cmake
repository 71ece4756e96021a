# Benchmarks: built with the normal build (never run by CI), run by scripts/bench.
find_package(benchmark REQUIRED)

add_executable(bench_core ${CMAKE_CURRENT_SOURCE_DIR}/core_bench.cpp)
target_link_libraries(bench_core PRIVATE clockcore benchmark::benchmark)

add_executable(bench_record ${CMAKE_CURRENT_SOURCE_DIR}/record_bench.cpp)
target_link_libraries(bench_record PRIVATE clockcore benchmark::benchmark)

if(CLOCKTEST_BUILD_GUI)
  add_executable(bench_gui ${CMAKE_CURRENT_SOURCE_DIR}/gui_bench.cpp)
  target_link_libraries(bench_gui PRIVATE clockui benchmark::benchmark)
  target_compile_definitions(bench_gui PRIVATE CLOCKTEST_DATA_DIR="${PROJECT_SOURCE_DIR}/data")

  add_executable(bench_report ${CMAKE_CURRENT_SOURCE_DIR}/report.cpp)
  target_link_libraries(bench_report PRIVATE Qt6::Gui)

  find_package(Threads REQUIRED)
  add_executable(bench_latency ${CMAKE_CURRENT_SOURCE_DIR}/latency_bench.cpp)
  target_link_libraries(bench_latency PRIVATE clockui Threads::Threads)
  target_include_directories(bench_latency PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(bench_latency PRIVATE CLOCKTEST_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
endif()
