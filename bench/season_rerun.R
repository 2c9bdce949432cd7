# A rerun of the honest season with new concentrations: the season of
# bench/season_uncertainty.R (its first rows) with a results directory,
# then the same call with the concentrations recalibrated, which reads
# the runs' C/Q and their sensitivities back and only estimates.
#   Rscript bench/season_rerun.R [rows]
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
rows <- if (length(args) >= 1) as.integer(args[1]) else 1000
invisible(bench_threads())
site <- season_site()
season <- honest_season(site, rows)
dir <- tempfile("results")
run <- function(iv) {
  system.time(res <- campaign(iv, site$sensors, site$lagoon, seed = 1,
                              skip_flagged = TRUE, results = dir))[["elapsed"]]
}
first <- run(season)
recalibrated <- season
recalibrated$C_east <- 1e-3 + (season$C_east - 1e-3) * 1.05
recalibrated$C_west <- 1e-3 + (season$C_west - 1e-3) * 1.05
again <- run(recalibrated)
cat(sprintf("%d intervals: first run %.1f s, rerun with new concentrations %.1f s (%.3f of it), load %.2f\n",
            rows, first, again, again / first, load_average()))
unlink(dir, recursive = TRUE)
