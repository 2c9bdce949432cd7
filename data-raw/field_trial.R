# Builds data/field_trial.rda: a synthetic field trial. A 20 m x 20 m
# source emitting 40 ug/m2/s, a point sensor and an open-path line sensor
# downwind, and four 15-minute intervals whose "measured" concentrations
# are the model's own C/Q times the true rate, plus background and 2 %
# noise. Run from the repository root with the package installed:
#   Rscript data-raw/field_trial.R
library(Quorvane)

source_area <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
sensors <- list(point = sensor_point(60, 10, 2, name = "point"),
                line = sensor_line(c(50, 50), c(-30, 50), 1.5, name = "line"))
intervals <- data.frame(
  start = as.POSIXct(c("2026-06-03 10:00", "2026-06-03 10:15",
                       "2026-06-03 10:30", "2026-06-03 22:00"), tz = "UTC"),
  ustar = c(0.35, 0.42, 0.30, 0.22),
  L = c(-40, -120, -25, 60),
  z0 = 0.03,
  wind_direction = c(270, 262, 279, 268),
  C_background = c(1250, 1252, 1249, 1262))
q_true <- 40

set.seed(20260603)
conc <- matrix(NA_real_, nrow(intervals), length(sensors),
               dimnames = list(NULL, names(sensors)))
for (i in seq_len(nrow(intervals))) {
  iv <- intervals[i, ]
  for (s in names(sensors)) {
    td <- touchdowns(sensors[[s]]$height, iv$ustar, iv$L, iv$z0, n = 50000,
                     fetch = 120)
    cq <- concentration_per_emission(td, sensors[[s]], source_area,
                                     iv$wind_direction)
    conc[i, s] <- iv$C_background + q_true * cq[1, 1] * (1 + 0.02 * rnorm(1))
  }
}
intervals$C_point <- round(conc[, "point"], 2)
intervals$C_line <- round(conc[, "line"], 2)

field_trial <- list(source = source_area, sensors = sensors,
                    intervals = intervals, emission = q_true)
save(field_trial, file = "data/field_trial.rda", compress = "xz")
print(intervals)
