# Empty dependencies file for clocktest-export.
# This may be replaced when dependencies are built.
