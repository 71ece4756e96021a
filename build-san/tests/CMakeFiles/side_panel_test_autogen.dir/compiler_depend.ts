# CMAKE generated file: DO NOT EDIT!
# Timestamp file for custom commands dependencies management for side_panel_test_autogen.
