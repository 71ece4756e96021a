# The simulated test unit: the frame stream in a small library the tests drive, and the
# pseudo-terminal program around it. Standard library only.
add_library(clocksim STATIC ${CMAKE_CURRENT_SOURCE_DIR}/sim_source.cpp)
target_include_directories(clocksim PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})

add_executable(clocktest-sim ${CMAKE_CURRENT_SOURCE_DIR}/clocktest_sim.cpp)
target_link_libraries(clocktest-sim PRIVATE clocksim)

# Exports from the measurement record, for spreadsheets and for a lost log. Core only.
add_executable(clocktest-export ${CMAKE_CURRENT_SOURCE_DIR}/clocktest_export.cpp)
target_link_libraries(clocktest-export PRIVATE clockcore)
