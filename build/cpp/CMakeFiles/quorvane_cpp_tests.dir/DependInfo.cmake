
# Consider dependencies only in project.
set(CMAKE_DEPENDS_IN_PROJECT_ONLY OFF)

# The set of languages for which implicit dependencies are needed:
set(CMAKE_DEPENDS_LANGUAGES
  )

# The set of dependency files which are needed:
set(CMAKE_DEPENDS_DEPENDENCY_FILES
  "/work/main/tests/cpp/test_parallel.cpp" "CMakeFiles/quorvane_cpp_tests.dir/test_parallel.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/test_parallel.cpp.o.d"
  "/work/main/tests/cpp/test_rk4.cpp" "CMakeFiles/quorvane_cpp_tests.dir/test_rk4.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/test_rk4.cpp.o.d"
  "/work/main/tests/cpp/test_stable.cpp" "CMakeFiles/quorvane_cpp_tests.dir/test_stable.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/test_stable.cpp.o.d"
  "/work/main/tests/cpp/test_touchdown.cpp" "CMakeFiles/quorvane_cpp_tests.dir/test_touchdown.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/test_touchdown.cpp.o.d"
  "/work/main/tests/cpp/test_unstable.cpp" "CMakeFiles/quorvane_cpp_tests.dir/test_unstable.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/test_unstable.cpp.o.d"
  "/work/main/src/stable/stable_closure.cpp" "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/stable/stable_closure.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/stable/stable_closure.cpp.o.d"
  "/work/main/src/unstable/unstable_closure.cpp" "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/unstable/unstable_closure.cpp.o" "gcc" "CMakeFiles/quorvane_cpp_tests.dir/work/main/src/unstable/unstable_closure.cpp.o.d"
  )

# Targets to which this target links.
set(CMAKE_TARGET_LINKED_INFO_FILES
  )

# Fortran module output directory.
set(CMAKE_Fortran_TARGET_MODULE_DIR "")
