# Runs the R code of the README and of the articles as printed: each
# file's plain R blocks (```r; the articles' chunks run in the site's
# build) in order in one session of its own, in a directory of its own;
# fails on an error or a warning. A block that puts the campaign on SLURM
# runs only where the machine has a scheduler (sbatch); elsewhere it is
# parsed.
#   Rscript tools/readme.R README.md [vignettes/articles/cluster.Rmd ...]
args <- commandArgs(TRUE)
if (!length(args)) args <- "README.md"
slurm <- nzchar(Sys.which("sbatch"))
run_file <- function(path) {
  lines <- readLines(path, warn = FALSE)
  starts <- grep("^```r[[:space:]]*$", lines)
  ends <- grep("^```[[:space:]]*$", lines)
  if (!length(starts)) return(invisible())
  blocks <- lapply(starts, function(s) lines[(s + 1):(min(ends[ends > s]) - 1)])
  env <- new.env(parent = globalenv())
  dir.create(work <- tempfile("blocks-"))
  here <- setwd(work)
  on.exit(setwd(here))
  for (i in seq_along(blocks)) {
    code <- blocks[[i]]
    exprs <- parse(text = code, keep.source = FALSE)
    where <- sprintf("%s block %d (line %d)", basename(path), i, starts[i])
    if (any(grepl("batchtools_slurm", code)) && !slurm) {
      message(where, ": parsed; no SLURM here, not run")
      next
    }
    message(where, ":")
    for (e in exprs) {
      out <- withVisible(eval(e, env))
      if (out$visible) print(out$value)
    }
  }
}
options(warn = 2, mc.cores = 2,
        Quorvane.threads = as.integer(Sys.getenv("QUORVANE_README_THREADS", "4")))
for (path in args) {
  if (basename(path) == "README.md" && length(readLines(path, warn = FALSE)) > 120) {
    stop(path, " has more than 120 lines: it is the first page a user reads", call. = FALSE)
  }
  run_file(normalizePath(path))
}
message("the R code of ", paste(basename(args), collapse = ", "), " ran as printed")
