# Emission rate of the bundled field trial: every interval run for both
# sensor heights, C/Q of the source at each sensor with its standard error,
# the emission estimate from each sensor and from both together, then the
# footprint of the point sensor in the first interval and the time series
# of the estimates as PNG files.
#   Rscript field_trial.R [output directory] [trajectories per run]
library(Quorvane)

args <- commandArgs(TRUE)
out_dir <- if (length(args) >= 1) args[1] else tempdir()
n <- if (length(args) >= 2) as.integer(args[2]) else 50000L
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)

trial <- field_trial
cat(sprintf("Field trial: %g m x %g m source, true emission %g ug/m2/s\n",
            diff(range(trial$source$x)), diff(range(trial$source$y)),
            trial$emission))
for (s in trial$sensors) print(s)
cat(sprintf("%d trajectories per interval and sensor height (threaded engine)\n\n", n))

res <- campaign(trial$intervals, trial$sensors, trial$source, n = n,
                engine = "threads", seed = 2026)
joint <- res[res$sensor == "point", ]
table <- data.frame(
  start = format(joint$start, "%Y-%m-%d %H:%M"),
  CQ_point = sprintf("%.3f +/- %.3f", res$CQ[res$sensor == "point"],
                     res$CQ_se[res$sensor == "point"]),
  CQ_line = sprintf("%.3f +/- %.3f", res$CQ[res$sensor == "line"],
                    res$CQ_se[res$sensor == "line"]),
  Q_point = sprintf("%.1f +/- %.1f", res$Q[res$sensor == "point"],
                    res$Q_se[res$sensor == "point"]),
  Q_line = sprintf("%.1f +/- %.1f", res$Q[res$sensor == "line"],
                   res$Q_se[res$sensor == "line"]),
  Q_both = sprintf("%.1f +/- %.1f", joint$Q_joint, joint$Q_joint_se))
cat("C/Q in s/m, emission rates Q in ug/m2/s (+/- one standard error):\n")
print(table, row.names = FALSE)
s <- summary(res)
cat(sprintf("\nMean of the joint estimates: %.1f +/- %.1f ug/m2/s (true %g).\n",
            s$mean_Q, s$mean_Q_se, trial$emission))
cat("The estimates scatter about the truth by their standard errors: that is\n",
    "the Monte Carlo noise of n trajectories, which shrinks as 1/sqrt(n).\n", sep = "")
total <- source_total(c(source = s$mean_Q * 1e-6), trial$source, "kg/day")
cat(sprintf("Whole source: %.3f kg/day.\n", total))

footprint <- file.path(normalizePath(out_dir), "field_trial_footprint.png")
grDevices::png(footprint, width = 1000, height = 750)
iv <- trial$intervals[1, ]
td <- touchdowns(trial$sensors$point$height, iv$ustar, iv$L, iv$z0, n = n,
                 fetch = derived_fetch(trial$sensors, trial$source,
                                       iv$wind_direction),
                 engine = "threads", seed = 1)
plot_footprint(td, trial$sensors$point, trial$source, iv$wind_direction,
               log = TRUE)
invisible(grDevices::dev.off())
series <- file.path(normalizePath(out_dir), "field_trial_series.png")
grDevices::png(series, width = 900, height = 600)
plot(res, truth = trial$emission, unit = "ug/m2/s")
invisible(grDevices::dev.off())
cat("Footprint plot written to", footprint, "\n")
cat("Time series written to", series, "\n")
