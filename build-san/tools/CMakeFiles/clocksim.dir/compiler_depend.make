# Empty compiler generated dependencies file for clocksim.
# This may be replaced when dependencies are built.
