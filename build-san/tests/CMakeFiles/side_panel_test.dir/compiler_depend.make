# Empty compiler generated dependencies file for side_panel_test.
# This may be replaced when dependencies are built.
