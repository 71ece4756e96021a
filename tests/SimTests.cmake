clocktest_core_test(sim_test sim_test.cpp)
target_link_libraries(sim_test PRIVATE clocksim)
# The end-to-end test runs the simulator binary itself.
target_compile_definitions(sim_test PRIVATE SIM_BINARY="$<TARGET_FILE:clocktest-sim>")
add_dependencies(sim_test clocktest-sim)
