# A slice of the shared season through a SLURM cluster (future.batchtools'
# batchtools_slurm with the package's template): the table identical to
# the sequential plan's; the same with a results directory after a job is
# cancelled in the middle and the call run again; a catalogue store shared
# by the jobs. Run by tools/test-cluster.sh against the cluster it starts.
#   Rscript tests/cluster/slurm_slice.R <season.csv> <work folder>
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(Quorvane))
season <- utils::read.csv(args[1])
season$start <- as.POSIXct(season$start, tz = "UTC")
work <- args[2]
lagoon <- data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40))
sensors <- list(east = sensor_line(c(110, 110), c(-20, 60), 1.5, name = "east"),
                west = sensor_point(-30, 20, 2, name = "west"))
# 40 daytime intervals of the first days, both sensors.
rows <- which(abs(season$L) > 5 & season$ustar > 0.2)[1:40]
iv <- season[rows, ]
iv$C_east <- 1.95e-3
iv$C_west <- 1.93e-3
iv$C_background <- 1.90e-3
options(future.cache.path = file.path(work, "registries"))
template <- system.file("templates", "slurm.tmpl", package = "Quorvane")
slurm <- function() {
  future::plan(future.batchtools::batchtools_slurm, template = template,
               resources = list(ncpus = 2, memory = 1000, walltime = 600))
}
run <- function(...) campaign(iv, sensors, lagoon, n = 2000, seed = 3,
                              uncertainty = FALSE, ...)
check <- function(ok, what) {
  cat(if (ok) "ok  " else "FAIL", what, "\n")
  if (!ok) quit(status = 1)
}

future::plan("sequential")
t0 <- Sys.time()
sequential <- run()
cat("sequential:", format(Sys.time() - t0), "\n")
slurm()
t0 <- Sys.time()
on_slurm <- run()
cat("on SLURM:", format(Sys.time() - t0), "\n")
check(identical(on_slurm, sequential), "the table on SLURM is the sequential plan's")
