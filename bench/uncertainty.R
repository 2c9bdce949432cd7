# Honest error bars, tested against a truth: a synthetic campaign over the
# season's conditions (../shared/campaign/season.csv at the site of its
# README). True inputs (season rows whose wind carries the lagoon's plume
# to a sensor) make the concentrations through high-n C/Q, with an
# analyser's noise; the method sees the inputs with errors drawn from
# input_uncertainty()'s defaults and estimates the rate with its total
# standard error. Reported: the z-scores of the joint estimates against
# the truth with the total SE and with the Monte Carlo (and
# concentration) SE alone: their SD and the share within 2 SE, for all
# intervals and for those at a plume's edge.
#   Rscript bench/uncertainty.R [intervals] [n of the truth] [n of the estimates]
# Environment: QUORVANE_BENCH_SAVE (a file for the tables, RDS).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
k <- if (length(args) >= 1) as.integer(args[1]) else 200L
n_truth <- if (length(args) >= 2) as.numeric(args[2]) else 50000
n_est <- if (length(args) >= 3) as.numeric(args[3]) else 20000
options(Quorvane.threads = as.integer(Sys.getenv("QUORVANE_BENCH_THREADS", "8")))
site <- season_site()
season <- site$season
cat(sprintf("Synthetic campaign: %d intervals, truth n = %g, estimates n = %g, load %.2f\n",
            k, n_truth, n_est, load_average()))
unc <- input_uncertainty()
# Intervals whose wind blows from the lagoon to one of the sensors, within
# 60 degrees, that pass the screening.
bearing <- function(from, to) (atan2(to[1] - from[1], to[2] - from[2]) * 180 / pi) %% 360
angle_off <- function(a, b) abs(((a - b + 180) %% 360) - 180)
towards <- sapply(site$sensors, function(s) {
  at <- colMeans(Quorvane:::sensor_points(s, k = 2))
  angle_off(season$wind_direction, bearing(at, c(30, 20))) < 60
})
ok <- intersect(unscreened(season), which(rowSums(towards) > 0))
set.seed(20261224)
true <- season[sort(sample(ok, k)), ]
t0 <- proc.time()[["elapsed"]]
truth <- campaign(true, site$sensors, site$lagoon, n = n_truth, seed = 101)
t_truth <- proc.time()[["elapsed"]] - t0
q_true <- 1e-4                       # g/m2/s
noise <- 2e-7                        # the analyser's, g/m3
cq <- matrix(truth$CQ, k, 2, byrow = TRUE, dimnames = list(NULL, names(site$sensors)))
seen <- true
for (s in names(site$sensors)) {
  seen[[paste0("C_", s)]] <- 1e-3 + q_true * cq[, s] + rnorm(k, sd = noise)
  seen[[paste0("C_", s, "_se")]] <- noise
}
seen$C_background <- 1e-3
# The inputs the method sees: the true ones with the stated errors.
e <- function() rnorm(k)
seen$ustar <- true$ustar * (1 + unc$ustar * e())
seen$su_ustar <- true$su_ustar * (1 + unc$su_ustar * e())
seen$sv_ustar <- true$sv_ustar * (1 + unc$sv_ustar * e())
seen$sw_ustar <- true$sw_ustar * (1 + unc$sw_ustar * e())
inv <- 1 / true$L + sqrt((unc$L / abs(true$L))^2 + unc$inverse_L^2) * e()
seen$L <- 1 / inv
seen$z0 <- true$z0 * unc$z0^e()
seen$wind_direction <- (true$wind_direction + unc$wind_direction * e()) %% 360
t0 <- proc.time()[["elapsed"]]
est <- campaign(seen, site$sensors, site$lagoon, n = n_est, seed = 7,
                uncertainty = unc)
t_est <- proc.time()[["elapsed"]] - t0
# The intervals a user keeps: a sensor sees the plume (C/Q of at least
# 0.01 s/m; below it the concentration is the analyser's noise, and the
# rate anything) and the joint estimate is above zero.
seeing <- tapply(est$CQ, est$interval, max) >= 0.01
j <- est[!duplicated(est$interval) & is.finite(est$Q_joint) & est$Q_joint > 0 &
           seeing[as.character(est$interval)], ]
# On the log scale, where the total error is made (the relative error,
# Q_joint_se_total / Q_joint, is the SD of log Q).
z_total <- log(j$Q_joint / q_true) / (j$Q_joint_se_total / j$Q_joint)
z_mc <- log(j$Q_joint / q_true) / (j$Q_joint_se / j$Q_joint)
z_linear <- (j$Q_joint - q_true) / j$Q_joint_se_total
edge <- j$interval %in% j$interval[pmax(cq[j$interval, 1], cq[j$interval, 2]) < 0.1]
report <- function(z, what) {
  cat(sprintf("%-28s SD %.2f, within 2 SE %.0f %% (edge: SD %.2f, %.0f %% of %d)\n",
              what, stats::sd(z), 100 * mean(abs(z) < 2), stats::sd(z[edge]),
              100 * mean(abs(z[edge]) < 2), sum(edge)))
}
cat(sprintf("%d estimates (truth %.0f s, estimates %.0f s)\n", nrow(j), t_truth, t_est))
report(z_total, "total SE (log scale):")
report(z_linear, "total SE (linear):")
report(z_mc, "Monte Carlo and analyser SE:")
cat("Largest part of the budget:\n")
print(table(j$budget))
save_to <- Sys.getenv("QUORVANE_BENCH_SAVE")
if (nzchar(save_to)) saveRDS(list(est = est, truth = truth, cq = cq, seen = seen), save_to)
