options(digits = 4)

library(Quorvane)

sonic <- data.frame(
  start = as.POSIXct(c("2026-06-03 10:00", "2026-06-03 10:15"), tz = "UTC"),
  u = c(3.1, 2.8), v = c(0.2, -0.3), w = c(0.01, 0.02),
  uu = c(0.95, 0.80), vv = c(0.62, 0.55), ww = c(0.19, 0.17),
  uv = c(0.04, -0.02), uw = c(-0.125, -0.11), vw = c(0.005, 0.01),
  wT = c(0.07, 0.09), T = c(294, 295))
iv <- sonic_inputs(sonic, height = 2)
iv

field <- data.frame(x = c(0, 40, 40, 0), y = c(0, 0, 40, 40))
laser <- sensor_line(c(90, 90), c(-10, 50), height = 1.5, name = "laser")
ppm <- c(1.962, 1.958)
ppm_background <- c(1.905, 1.903)
iv$C_laser <- mass_density(ppm, "ppm", molar_mass = 16.04, temperature = sonic$T)
iv$C_background <- mass_density(ppm_background, "ppm", molar_mass = 16.04,
                                temperature = sonic$T)

res <- campaign(iv, laser, field, n = 20000, engine = "threads", seed = 1)
res[, c("start", "CQ", "CQ_se", "Q", "Q_se")]
summary(res)
source_total(c(source = summary(res)$mean_Q), field, "kg/day")

iv1 <- iv[1, ]
td <- touchdowns(1.5, iv1$ustar, iv1$L, iv1$z0, su_ustar = iv1$su_ustar,
                 sv_ustar = iv1$sv_ustar, sw_ustar = iv1$sw_ustar, n = 20000,
                 fetch = derived_fetch(laser, field, iv1$wind_direction),
                 engine = "threads", seed = 2)
plot_footprint(td, laser, field, iv1$wind_direction, log = TRUE)

ustar <- 0.35; z0 <- 0.03; kappa <- 0.4; F <- 5e-5    # g/m2/s
K_over_z <- 2 * (1.25^4 + 1) / 3.1 * kappa * ustar    # K = K_over_z * z
heights <- c(1, 3)
conc <- 1e-3 + F / K_over_z * log(50 / heights)       # g/m3
wide <- data.frame(x = c(-500, 0, 0, -500), y = c(-1000, -1000, 1000, 1000))
sensors <- list(sensor_point(0, 0, 1, name = "low"),
                sensor_point(0, 0, 3, name = "high"))
tds <- lapply(heights, function(h) {
  touchdowns(h, ustar, Inf, z0, n = 60000, fetch = 510, engine = "threads",
             seed = 10 * h)
})
cq <- concentration_per_emission(tds, sensors, wide, wind_direction = 270)
q <- emission_rate(conc, "estimate", cq)
c(true = F, recovered = q[[1]], se = attr(q, "se")[[1]], ratio = q[[1]] / F)
attr(q, "background")[c("value", "se")]

