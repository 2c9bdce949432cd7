# Runs the R code of the README as printed, its blocks in order in one
# session: fails on an error or a warning. A block that puts the campaign
# on SLURM runs only where the machine has a scheduler (sbatch); elsewhere
# it is parsed and the template it names must be there.
#   Rscript tools/readme.R [README.md]
args <- commandArgs(TRUE)
readme <- if (length(args)) args[1] else "README.md"
lines <- readLines(readme, warn = FALSE)
starts <- grep("^```r[[:space:]]*$", lines)
ends <- grep("^```[[:space:]]*$", lines)
if (!length(starts)) stop(readme, " has no R code blocks", call. = FALSE)
blocks <- lapply(starts, function(s) lines[(s + 1):(min(ends[ends > s]) - 1)])
options(warn = 2, Quorvane.threads = as.integer(Sys.getenv("QUORVANE_README_THREADS", "4")))
env <- new.env(parent = globalenv())
slurm <- nzchar(Sys.which("sbatch"))
for (i in seq_along(blocks)) {
  code <- blocks[[i]]
  exprs <- parse(text = code, keep.source = FALSE)
  if (any(grepl("batchtools_slurm", code)) && !slurm) {
    template <- eval(parse(text = regmatches(code, regexpr("system\\.file\\([^)]*\\)", code))[1]))
    if (!nzchar(template)) stop("README block ", i, ": its SLURM template is not installed", call. = FALSE)
    message("README block ", i, " (line ", starts[i], "): parsed; no SLURM here, not run")
    next
  }
  message("README block ", i, " (line ", starts[i], "):")
  for (e in exprs) {
    out <- withVisible(eval(e, env))
    if (out$visible) print(out$value)
  }
}
message("the README's R code ran as printed")
