# Emission rate of the bundled field trial: for every interval, touchdown
# catalogues at both sensor heights, C/Q of the source at each sensor, and
# the emission estimate from each sensor and from both together; then the
# footprint of the point sensor in the first interval as a PNG.
#   Rscript field_trial.R [output directory] [trajectories per run]
library(Quorvane)

args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else tempdir()
n <- if (length(args) >= 2) as.integer(args[2]) else 10000L
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

trial <- field_trial
sensors <- trial$sensors
cat(sprintf("Field trial: %g m x %g m source, true emission %g ug/m2/s\n",
            diff(range(trial$source$x)), diff(range(trial$source$y)),
            trial$emission))
for (s in sensors) print(s)
cat(sprintf("%d trajectories per sensor and interval\n\n", n))

set.seed(2026)
rows <- list()
catalogues <- list()
for (i in seq_len(nrow(trial$intervals))) {
  iv <- trial$intervals[i, ]
  fetch <- derived_fetch(sensors, trial$source, iv$wind_direction)
  cq <- sapply(sensors, function(s) {
    td <- touchdowns(s$height, iv$ustar, iv$L, iv$z0, n = n, fetch = fetch)
    catalogues[[paste(i, s$name)]] <<- td
    concentration_per_emission(td, s, trial$source, iv$wind_direction)[1, 1]
  })
  conc <- c(point = iv$C_point, line = iv$C_line)
  rows[[i]] <- data.frame(
    start = format(iv$start, "%Y-%m-%d %H:%M"), ustar = iv$ustar, L = iv$L,
    wind = iv$wind_direction,
    CQ_point = cq[["point"]], CQ_line = cq[["line"]],
    Q_point = emission_rate(conc[["point"]], iv$C_background, cq[["point"]]),
    Q_line = emission_rate(conc[["line"]], iv$C_background, cq[["line"]]),
    Q_both = emission_rate(conc, iv$C_background, matrix(cq, ncol = 1)))
}
table <- do.call(rbind, rows)
cat("C/Q in s/m, emission rates Q in ug/m2/s:\n")
print(format(table, digits = 3), row.names = FALSE)
cat(sprintf("\nMean estimate from both sensors: %.1f ug/m2/s (true %g)\n",
            mean(table$Q_both), trial$emission))

png_path <- file.path(normalizePath(out_dir), "field_trial_footprint.png")
grDevices::png(png_path, width = 900, height = 750)
iv <- trial$intervals[1, ]
plot_footprint(catalogues[["1 point"]], sensors$point, trial$source,
               iv$wind_direction)
invisible(grDevices::dev.off())
cat("Footprint plot written to", png_path, "\n")
