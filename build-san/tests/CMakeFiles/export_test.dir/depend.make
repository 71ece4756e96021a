# Empty dependencies file for export_test.
# This may be replaced when dependencies are built.
