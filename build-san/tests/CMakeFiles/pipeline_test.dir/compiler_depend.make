# Empty compiler generated dependencies file for pipeline_test.
# This may be replaced when dependencies are built.
