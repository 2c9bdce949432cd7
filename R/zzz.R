.onLoad <- function(libname, pkgname) {
  check_run_inputs_table()
  check_arithmetic()
}
