# Empty compiler generated dependencies file for clocktest-sim.
# This may be replaced when dependencies are built.
