# Empty compiler generated dependencies file for record_test.
# This may be replaced when dependencies are built.
