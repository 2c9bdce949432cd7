# Jobs per interval or per batch of intervals on SLURM: the same slice of
# the shared season (40 intervals, both sensors) through batchtools_slurm
# with the package's template, with the plan's workers unbounded (a job
# per interval) or bounded (future.apply's scheduling puts two batches of
# intervals per worker into each call's jobs); the sequential plan beside.
# Run against the test cluster:
#   QUORVANE_CLUSTER_COMMAND="Rscript bench/slurm_jobs.R" tools/test-cluster.sh
suppressPackageStartupMessages(library(Quorvane))
source("bench/common.R")
site <- season_site()
rows <- which(abs(site$season$L) > 5 & site$season$ustar > 0.2)[1:40]
iv <- site$season[rows, ]
work <- tempfile("jobs")
dir.create(work)
options(future.cache.path = file.path(work, "registries"))
template <- system.file("templates", "slurm.tmpl", package = "Quorvane")
n <- as.integer(Sys.getenv("QUORVANE_BENCH_N", "2000"))
run <- function() campaign(iv, site$sensors, site$lagoon, n = n, seed = 3,
                           uncertainty = FALSE)
timed <- function(label, setup) {
  setup()
  t <- system.time(out <- run())[["elapsed"]]
  cat(sprintf("%-44s %6.1f s  (load %s)\n", label, t, load_average()))
  invisible(out)
}
cat(sprintf("40 intervals, 2 sensors, n = %d\n", n))
reference <- timed("sequential, this process", function() future::plan("sequential"))
slurm <- function(workers) function() {
  future::plan(future.batchtools::batchtools_slurm, template = template,
               workers = workers,
               resources = list(ncpus = 2, memory = 1000, walltime = 600))
}
for (workers in c(40, 7)) {
  out <- timed(sprintf("SLURM, workers = %s, 2 cores a job", format(workers)),
               slurm(workers))
  stopifnot(identical(out, reference))
}
# Intervals batched into jobs, with as many workers as intervals (one
# call of future_lapply() for the slice).
for (per_job in c(5, 10, 20)) {
  options(Quorvane.tasks_per_job = per_job)
  out <- timed(sprintf("SLURM, %d intervals a job, 2 cores a job", per_job), slurm(40))
  stopifnot(identical(out, reference))
}
options(Quorvane.tasks_per_job = NULL)
