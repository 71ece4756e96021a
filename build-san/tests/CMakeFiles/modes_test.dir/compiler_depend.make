# Empty compiler generated dependencies file for modes_test.
# This may be replaced when dependencies are built.
