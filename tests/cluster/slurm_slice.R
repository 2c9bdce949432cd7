# A slice of a season through a SLURM cluster (future.batchtools'
# batchtools_slurm with the package's template): the table identical to
# the sequential plan's; the same with a results directory after a job is
# cancelled in the middle and the call run again; a catalogue store shared
# by the jobs. Run by tools/test-cluster.sh against the cluster it starts.
#   Rscript tests/cluster/slurm_slice.R <work folder>
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(Quorvane))
work <- args[1]
phase <- if (length(args) >= 2) args[2] else "all"
lagoon <- data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40))
sensors <- list(east = sensor_line(c(110, 110), c(-20, 60), 1.5, name = "east"),
                west = sensor_point(-30, 20, 2, name = "west"))
# 40 daytime quarter-hours, unstable to stable, the wind turning about
# west: both sensors, a season's conditions made here so that the test
# needs no file beside the repository.
k <- 0:39
iv <- data.frame(start = as.POSIXct("2026-06-01 08:00", tz = "UTC") + 900 * k,
                 ustar = round(0.25 + 0.125 * (sin(k / 5) + 1), 3),
                 L = c(-150, -40, -15, 60, 400)[k %% 5 + 1], z0 = 0.02,
                 wind_direction = round(260 + 25 * sin(k / 3), 1),
                 su_ustar = 2.1, sv_ustar = 1.8, sw_ustar = 1.25)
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

results <- file.path(work, "results")
if (phase == "cancelled") {
  # The call whose job is cancelled, in a process of its own, with a job
  # per interval (more jobs than the node runs at once, some waiting): a
  # cancelled job stops the call with the message of a failed worker.
  slurm()
  options(Quorvane.tasks_per_job = 1)
  said <- tryCatch({
    run(results = results)
    "it ended"
  }, error = function(e) conditionMessage(e))
  writeLines(said, file.path(work, "said"))
  quit(status = if (identical(said, "it ended")) 0 else 1)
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

# Results kept by the jobs themselves: a job cancelled in the middle stops
# the call; what the other jobs finished is on disk, and the same call
# run again continues to the sequential plan's table.
watcher <- file.path(work, "cancel.sh")
writeLines(c(
  "#!/usr/bin/env bash",
  "# Cancels a waiting job once some of the campaign's jobs have finished.",
  sprintf("results=%s", shQuote(results)),
  "for _ in $(seq 600); do",
  "  done_files=$(ls \"$results\"/interval-*.rds 2>/dev/null | wc -l)",
  "  running=$(squeue -h -t PENDING -o %i | tail -1)",
  "  if [ \"$done_files\" -ge 4 ] && [ -n \"$running\" ]; then scancel \"$running\"; echo \"$running\"; exit 0; fi",
  "  sleep 0.5",
  "done"), watcher)
Sys.chmod(watcher, "755")
cancelled <- file.path(work, "cancelled")
system2(watcher, stdout = cancelled, wait = FALSE)
self <- sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)[1])
status <- system2(file.path(R.home("bin"), "Rscript"),
                  c(self, work, "cancelled"), stdout = FALSE, stderr = FALSE)
first <- if (identical(status, 0L)) "it ended" else "it stopped"
kept <- length(list.files(results, "^interval-.*\\.rds$"))
said <- paste(readLines(file.path(work, "said")), collapse = " ")
check(first == "it stopped" && file.exists(cancelled) && length(readLines(cancelled)) == 1 &&
        grepl("a worker failed while running interval", said) &&
        grepl("run the same call again to continue", said, fixed = TRUE),
      sprintf("a job cancelled (%s) stops the call: %s (%s)",
              paste(readLines(cancelled), collapse = ""), first, said))
check(kept >= 4 && kept < nrow(iv),
      sprintf("the jobs' own results are kept: %d of %d intervals", kept, nrow(iv)))
second <- run(results = results)
check(identical(second, sequential), "the call run again gives the sequential plan's table")

# One catalogue store shared by the jobs, reused as on one machine.
store <- catalogue_store(file.path(work, "catalogues"))
future::plan("sequential")
reuse_here <- run(catalogues = catalogue_store(file.path(work, "catalogues-here")))
slurm()
reuse_there <- run(catalogues = store)
check(identical(as.data.frame(reuse_there), as.data.frame(reuse_here)),
      "a shared catalogue store on SLURM gives the one machine's table")
again <- run(catalogues = store)
check(identical(as.data.frame(again), as.data.frame(reuse_here)) &&
        attr(again, "catalogues")[["built"]] == 0,
      "a second season on SLURM reuses the store's catalogues")
