# Empty compiler generated dependencies file for gbk_test.
# This may be replaced when dependencies are built.
