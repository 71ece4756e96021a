# CMAKE generated file: DO NOT EDIT!
# Timestamp file for custom commands dependencies management for window_test_autogen.
