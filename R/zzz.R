.onLoad <- function(libname, pkgname) {
  check_arithmetic()
}
