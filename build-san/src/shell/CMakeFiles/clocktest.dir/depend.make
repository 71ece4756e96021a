# Empty dependencies file for clocktest.
# This may be replaced when dependencies are built.
