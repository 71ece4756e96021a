# Empty compiler generated dependencies file for acquisition_test.
# This may be replaced when dependencies are built.
