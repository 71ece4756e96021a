# Empty dependencies file for record_cli_test.
# This may be replaced when dependencies are built.
