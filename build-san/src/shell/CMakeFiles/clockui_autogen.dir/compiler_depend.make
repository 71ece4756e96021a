# Empty custom commands generated dependencies file for clockui_autogen.
# This may be replaced when dependencies are built.
