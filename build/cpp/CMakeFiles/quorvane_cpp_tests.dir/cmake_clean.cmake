file(REMOVE_RECURSE
  "CMakeFiles/quorvane_cpp_tests.dir/test_parallel.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/test_parallel.cpp.o.d"
  "CMakeFiles/quorvane_cpp_tests.dir/test_rk4.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/test_rk4.cpp.o.d"
  "CMakeFiles/quorvane_cpp_tests.dir/test_stable.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/test_stable.cpp.o.d"
  "CMakeFiles/quorvane_cpp_tests.dir/test_touchdown.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/test_touchdown.cpp.o.d"
  "CMakeFiles/quorvane_cpp_tests.dir/test_unstable.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/test_unstable.cpp.o.d"
  "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/stable/stable_closure.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/stable/stable_closure.cpp.o.d"
  "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/unstable/unstable_closure.cpp.o"
  "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/unstable/unstable_closure.cpp.o.d"
  "quorvane_cpp_tests"
  "quorvane_cpp_tests.pdb"
)

# Per-language clean rules from dependency scanning.
foreach(lang CXX)
  include(CMakeFiles/quorvane_cpp_tests.dir/cmake_clean_${lang}.cmake OPTIONAL)
endforeach()
