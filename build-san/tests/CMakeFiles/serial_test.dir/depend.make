# Empty dependencies file for serial_test.
# This may be replaced when dependencies are built.
