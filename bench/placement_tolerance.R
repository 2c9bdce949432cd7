# Sensor placement's default cells against each interval's own catalogue:
# every 8th interval of the season (1080, 691 of them pass the screening)
# at 72 positions (rings 25, 50 and 100 m beyond the lagoon, 24
# bearings), for a point sensor at 2 m and an 80 m line sensor at 1.5 m.
# The shares and the medians of C/Q seen from the default cells, from
# cells so small that every interval has its own catalogue (seed 2), and
# from those again with another seed (3): the second difference is what
# Monte Carlo noise alone makes.
#   Rscript bench/placement_tolerance.R [every k-th interval] [n]
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
every <- if (length(args) >= 1) as.integer(args[1]) else 8L
n <- if (length(args) >= 2) as.numeric(args[2]) else 5000
options(Quorvane.threads = as.integer(Sys.getenv("QUORVANE_BENCH_THREADS", "8")))
site <- season_site()
climate <- site$season[seq(1, nrow(site$season), by = every), ]
positions <- placement_positions(site$lagoon, c(25, 50, 100), 24)
own <- catalogue_tolerance(zL = 1e-6, zL_relative = 1e-6, z0 = 1e-6, sigma = 1e-6)
cat(sprintf("Placement cells: %d intervals, %d positions, n = %g, load %.2f\n",
            nrow(climate), nrow(positions), n, load_average()))
sensors <- list(point = sensor_point(0, 0, 2),
                line = sensor_line(c(0, 0), c(-40, 40), 1.5))
key <- function(x) paste(round(x$x, 6), round(x$y, 6))
for (name in names(sensors)) {
  run <- function(...) sensor_placement(site$lagoon, sensors[[name]], climate,
                                        positions = positions, n = n, ...)
  coarse <- run()
  fine <- run(tolerance = own, seed = 2)
  again <- run(tolerance = own, seed = 3)
  at <- function(x, col) x[[col]][match(key(fine), key(x))]
  for (col in c("share", "CQ_median_seen")) {
    d <- at(coarse, col) - fine[[col]]
    noise <- at(again, col) - fine[[col]]
    cat(sprintf(paste0("%-5s %-14s default cells (%d) - own (%d): mean %+.4f, sd %.4f, ",
                       "largest %.4f; seed 3 - seed 2: sd %.4f, largest %.4f ",
                       "(values %.3g to %.3g)\n"),
                name, col, attr(coarse, "cells"), attr(fine, "cells"),
                mean(d, na.rm = TRUE), stats::sd(d, na.rm = TRUE),
                max(abs(d), na.rm = TRUE), stats::sd(noise, na.rm = TRUE),
                max(abs(noise), na.rm = TRUE), min(fine[[col]], na.rm = TRUE),
                max(fine[[col]], na.rm = TRUE)))
  }
}
