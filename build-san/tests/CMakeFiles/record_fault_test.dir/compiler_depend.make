# Empty compiler generated dependencies file for record_fault_test.
# This may be replaced when dependencies are built.
