# Empty custom commands generated dependencies file for fault_test_autogen.
# This may be replaced when dependencies are built.
