# Empty compiler generated dependencies file for window_test.
# This may be replaced when dependencies are built.
