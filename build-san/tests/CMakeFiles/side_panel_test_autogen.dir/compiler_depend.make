# Empty custom commands generated dependencies file for side_panel_test_autogen.
# This may be replaced when dependencies are built.
