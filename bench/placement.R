# Sensor placement over the season (../shared/campaign/season.csv at the
# site of its README): 1000 candidate positions around the lagoon (20
# rings from 10 to 200 m beyond it, 50 bearings) for a point sensor at
# 2 m and an 80 m north-south line sensor at 1.5 m, over all 8640
# intervals, on 8 threads of one process. Each is run twice with one
# store: the first builds the cells' catalogues and evaluates the
# positions, the second reuses the catalogues (the cost of the
# evaluation alone).
#   Rscript bench/placement.R [positions per ring] [n]
# Environment: QUORVANE_BENCH_THREADS (threads, default 8).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
bearings <- if (length(args) >= 1) as.integer(args[1]) else 50L
n <- if (length(args) >= 2) as.numeric(args[2]) else 5000
threads <- as.integer(Sys.getenv("QUORVANE_BENCH_THREADS", "8"))
options(Quorvane.threads = threads)

site <- season_site()
positions <- placement_positions(site$lagoon, seq(10, 200, length.out = 20), bearings)
cat(sprintf("Placement: %d positions, %d intervals, n = %g, %d threads, load %.2f\n",
            nrow(positions), nrow(site$season), n, threads, load_average()))
sensors <- list(point = sensor_point(0, 0, 2),
                line = sensor_line(c(0, 0), c(-40, 40), 1.5))
for (name in names(sensors)) {
  store <- catalogue_store(tolerance = catalogue_tolerance(zL = 0.02, zL_relative = 0.15,
                                                           z0 = 0.15, sigma = 0.1),
                           memory = 2048)
  first <- system.time(pl <- sensor_placement(site$lagoon, sensors[[name]], site$season,
                                              positions = positions, n = n,
                                              catalogues = store))[["elapsed"]]
  again <- system.time(sensor_placement(site$lagoon, sensors[[name]], site$season,
                                        positions = positions, n = n,
                                        catalogues = store))[["elapsed"]]
  cat(sprintf(paste0("%-5s: %.1f s in all (%d catalogues; the positions alone %.1f s), ",
                     "peak memory %.0f MB, load %.2f\n"),
              name, first, attr(pl, "cells"), again,
              process_memory("VmHWM") / 2^20, load_average()))
  print(utils::head(as.data.frame(pl), 3), digits = 3, row.names = FALSE)
}
