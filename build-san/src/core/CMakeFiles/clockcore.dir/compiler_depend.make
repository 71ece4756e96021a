# Empty compiler generated dependencies file for clockcore.
# This may be replaced when dependencies are built.
