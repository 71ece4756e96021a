# Empty dependencies file for clocktest-soak.
# This may be replaced when dependencies are built.
