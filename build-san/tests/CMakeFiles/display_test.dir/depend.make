# Empty dependencies file for display_test.
# This may be replaced when dependencies are built.
