# The README's pictures (man/figures/), drawn from the installed package:
#   footprint.png         one interval of the bundled field trial
#   season_footprint.png  the season footprint of the season's line sensor
#                         (../shared/campaign/, two weeks of its intervals)
#   placement.png         where to put a line sensor at the season's site
#                         over the whole season
#   Rscript tools/figures.R [trajectories of the season's runs]
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
n <- if (length(args) >= 1) as.numeric(args[1]) else 5000
out <- file.path("man", "figures")
dir.create(out, showWarnings = FALSE, recursive = TRUE)
png_of <- function(name, width = 1000, height = 750) {
  grDevices::png(file.path(out, name), width = width, height = height, res = 110)
}

trial <- field_trial
iv <- trial$intervals[1, ]
td <- touchdowns(trial$sensors$point$height, iv$ustar, iv$L, iv$z0, n = 50000,
                 fetch = derived_fetch(trial$sensors, trial$source, iv$wind_direction),
                 engine = "threads", seed = 1)
png_of("footprint.png")
plot_footprint(td, trial$sensors$point, trial$source, iv$wind_direction, log = TRUE)
invisible(grDevices::dev.off())

site <- season_site()
weeks <- site$season[site$season$start < min(site$season$start) + 14 * 86400, ]
res <- campaign(weeks, site$sensors, site$lagoon, n = n, skip_flagged = TRUE,
                footprint = footprint_grid(cell = 2))
print(attr(res, "footprints")$east)
png_of("season_footprint.png")
plot_footprint(res, "east", log = TRUE, smooth = 1.5)
invisible(grDevices::dev.off())

pl <- sensor_placement(site$lagoon, sensor_line(c(0, 0), c(-40, 40), 1.5),
                       site$season, n = n,
                       positions = placement_positions(site$lagoon,
                                                       c(10, 25, 50, 100, 150), 48))
print(pl)
png_of("placement.png")
plot(pl)
invisible(grDevices::dev.off())
