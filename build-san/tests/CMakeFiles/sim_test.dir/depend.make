# Empty dependencies file for sim_test.
# This may be replaced when dependencies are built.
