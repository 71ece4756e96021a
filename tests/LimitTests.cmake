clocktest_core_test(limits_test limits_test.cpp)
# The shipped factory limit files are checked against the record format.
target_compile_definitions(limits_test PRIVATE CLOCKTEST_DATA_DIR="${PROJECT_SOURCE_DIR}/data")
