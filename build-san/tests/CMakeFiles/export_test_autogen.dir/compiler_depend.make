# Empty custom commands generated dependencies file for export_test_autogen.
# This may be replaced when dependencies are built.
