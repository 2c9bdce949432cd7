# Empty compiler generated dependencies file for quorvane_cpp_tests.
# This may be replaced when dependencies are built.
