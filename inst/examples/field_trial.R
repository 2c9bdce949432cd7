# Emission rate of the bundled field trial: every interval run for both
# sensor heights, C/Q of the source at each sensor with its standard error,
# the emission estimate from each sensor and from both together with its
# total error (Monte Carlo, the analysers' and the inputs') as a 95 %
# interval, the season's rate and the source's total with their errors,
# then the footprint of the point sensor in the first interval and the
# time series of the estimates as PNG files.
#   Rscript field_trial.R [output directory] [trajectories per run]
library(Quorvane)

args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else tempdir()
n <- if (length(args) >= 2) as.integer(args[2]) else 50000L
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

trial <- field_trial
# A rate with its interval, as "Q (lower to upper)".
interval_of <- function(rows, rate) {
  sprintf("%.1f (%.1f to %.1f)", rows[[rate]], rows[[paste0(rate, "_lower")]],
          rows[[paste0(rate, "_upper")]])
}
cat(sprintf("Field trial: %g m x %g m source, true emission %g ug/m2/s\n",
            diff(range(trial$source$x)), diff(range(trial$source$y)),
            trial$emission))
for (s in trial$sensors) print(s)
cat(sprintf("%d trajectories per interval and sensor height (threaded engine)\n\n", n))

res <- campaign(trial$intervals, trial$sensors, trial$source, n = n,
                seed = 2026)
joint <- res[res$sensor == "point", ]
table <- data.frame(
  start = format(joint$start, "%Y-%m-%d %H:%M"),
  CQ_point = sprintf("%.3f +/- %.3f", res$CQ[res$sensor == "point"],
                     res$CQ_se[res$sensor == "point"]),
  CQ_line = sprintf("%.3f +/- %.3f", res$CQ[res$sensor == "line"],
                    res$CQ_se[res$sensor == "line"]),
  Q_point = interval_of(res[res$sensor == "point", ], "Q"),
  Q_line = interval_of(res[res$sensor == "line", ], "Q"),
  Q_both = interval_of(joint, "Q_joint"))
cat("C/Q in s/m (+/- one Monte Carlo standard error); emission rates Q in\n",
    "ug/m2/s with their 95 % interval from the total error:\n", sep = "")
print(table, row.names = FALSE)
s <- summary(res)
cat(sprintf(paste0("\nThe season's rate: %.1f ug/m2/s (true %g), standard error %.1f\n",
                   "(%.1f from the intervals' own errors, %.1f shared by all of ",
                   "them), 95 %% interval %.1f to %.1f.\n"),
            s$mean_Q, trial$emission, s$mean_Q_se, s$mean_Q_se_random,
            s$mean_Q_se_systematic, s$mean_Q_lower, s$mean_Q_upper))
# The rates are in ug/m2/s: the source's total in g-based units.
in_grams <- s
for (col in grep("^mean_Q", names(s), value = TRUE)) in_grams[[col]] <- s[[col]] * 1e-6
print(source_total(in_grams, trial$source, "kg/day"))

footprint <- file.path(normalizePath(out_dir), "field_trial_footprint.png")
grDevices::png(footprint, width = 1000, height = 750)
iv <- trial$intervals[1, ]
td <- touchdowns(trial$sensors$point$height, iv$ustar, iv$L, iv$z0, n = n,
                 fetch = derived_fetch(trial$sensors, trial$source,
                                       iv$wind_direction),
                 seed = 1)
plot_footprint(td, trial$sensors$point, trial$source, iv$wind_direction,
               log = TRUE)
invisible(grDevices::dev.off())
series <- file.path(normalizePath(out_dir), "field_trial_series.png")
grDevices::png(series, width = 900, height = 600)
plot(res, truth = trial$emission, ylab = "Emission rate (ug/m2/s)")  # concentrations in ug/m3
invisible(grDevices::dev.off())
cat("Footprint plot written to", footprint, "\n")
cat("Time series written to", series, "\n")
