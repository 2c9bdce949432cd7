# Writes the catalogues and generator states of all four routines on a set
# of workloads to an RDS file, so that two builds can be compared bit for
# bit:
#   Rscript bench/compare_catalogues.R LIB OUT.rds
# then identical(readRDS(a), readRDS(b)).
args <- commandArgs(TRUE)
lib <- args[1]; out <- args[2]
library(Quorvane, lib.loc = lib)
res <- list()
for (routine in c("csFs", "csFi", "csFsRK4", "csFiRK4")) {
  for (cfg in list(c(2, 60, 0.025), c(0.05, 300, 0.5), c(5, 200, 0.05))) {
    set.seed(99); n <- 2000
    invL <- if (grepl("Fi", routine)) -0.03 else 0.02
    utils::capture.output(r <- .Call(
      paste0("Quorvane_", routine), 3 + 0.75 * rnorm(n), 0.6 * rnorm(n),
      0.375 * rnorm(n), cfg[1], 0.3, invL, 0.02, 1.25, 2.5, 2, 0.4, 4.44,
      cfg[3], cfg[2], PACKAGE = "Quorvane"))
    res[[length(res) + 1]] <- list(r, .Random.seed)
  }
}
saveRDS(res, out)
cat(sum(vapply(res, function(x) length(x[[1]]$xOut), 1)), "rows written to", out, "\n")
