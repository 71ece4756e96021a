# Empty custom commands generated dependencies file for serial_test_autogen.
# This may be replaced when dependencies are built.
