# Empty dependencies file for clockui.
# This may be replaced when dependencies are built.
