# Writes man/, NAMESPACE and the Collate order from the roxygen blocks in
# R/: the one source of the package's documentation, exports and file
# order (@include: a file that uses another's definitions at load time).
#   Rscript tools/document.R [package directory]
# The R code is sourced (no compiled code is needed to document it) with
# the bundled data beside it.
args <- commandArgs(TRUE)
pkg <- if (length(args)) args[1] else "."
load_with_data <- function(path) {
  env <- roxygen2::load_source(path)
  for (f in list.files(file.path(path, "data"), "\\.rda$", full.names = TRUE)) {
    load(f, envir = env)
  }
  env
}
roxygen2::roxygenise(pkg, roclets = c("collate", "rd", "namespace"),
                     load_code = load_with_data)
