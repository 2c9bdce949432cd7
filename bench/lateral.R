# The lateral estimator of C/Q against the indicator, on runs of the
# season (../shared/campaign/season.csv at the site of its README):
#   1. a table of unscreened intervals at each sensor, each run once with
#      lateral = "both" (the sampled y and its spread on the same
#      trajectories): both estimators' C/Q and standard errors, their
#      variance ratio at equal n, and the trajectories each needs for a
#      5 % relative SE; grouped by where the sensor sits in the plume
#      (its C/Q against the largest of its intervals: centre above 30 %,
#      part 5 to 30 %, edge below 5 %);
#   2. the threaded engine's time per step without the recursion
#      ("sampled"), with it ("both") and without v ("spread"), paired
#      (interleaved repeats, best of each) for the four routines, vector
#      and scalar forms, one thread.
#   Rscript bench/lateral.R [intervals per sensor] [n]
# Environment: QUORVANE_BENCH_THREADS (threads of part 1, default 8),
# QUORVANE_BENCH_SKIP ("table" or "steps": a part left out).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
per_sensor <- if (length(args) >= 1) as.numeric(args[1]) else 40
n <- if (length(args) >= 2) as.numeric(args[2]) else 50000
threads <- as.integer(Sys.getenv("QUORVANE_BENCH_THREADS", "8"))
skip <- strsplit(Sys.getenv("QUORVANE_BENCH_SKIP", ""), ",")[[1]]

site <- season_site()
season <- site$season
keep <- unscreened(season)
cat(sprintf("Lateral against indicator: %d intervals per sensor, n = %g, %d threads, load %.2f\n",
            per_sensor, n, threads, load_average()))

# Intervals whose wind blows from the lagoon towards the sensor, within
# 75 degrees: centre, part and edge of the plume all occur.
bearing <- function(from, to) (atan2(to[1] - from[1], to[2] - from[2]) * 180 / pi) %% 360
angle_off <- function(a, b) abs(((a - b + 180) %% 360) - 180)
centre <- c(30, 20)
set.seed(20261224)
rows <- list()
if (!"table" %in% skip) for (name in names(site$sensors)) {
  s <- site$sensors[[name]]
  at <- colMeans(Quorvane:::sensor_points(s, k = 2))
  # The wind blows from the sensor's opposite side of the lagoon.
  from <- bearing(at, centre)
  near <- keep[angle_off(season$wind_direction[keep], from) < 75]
  pick <- near[sort(sample.int(length(near), min(per_sensor, length(near))))]
  for (i in pick) {
    iv <- season[i, ]
    fetch <- derived_fetch(s, site$lagoon, iv$wind_direction, margin = 50)
    td <- touchdowns(mean(s$height), iv$ustar, iv$L, iv$z0, iv$su_ustar,
                     iv$sv_ustar, iv$sw_ustar, n = n, fetch = fetch,
                     seed = i, threads = threads)
    a <- concentration_per_emission(td, s, site$lagoon, iv$wind_direction,
                                    estimator = "indicator")
    b <- concentration_per_emission(td, s, site$lagoon, iv$wind_direction)
    rows[[length(rows) + 1]] <- data.frame(
      sensor = name, kind = if (inherits(s, "quorvane_line")) "line" else "point",
      interval = i, cq_indicator = a[1, 1], se_indicator = attr(a, "se")[1, 1],
      cq_lateral = b[1, 1], se_lateral = attr(b, "se")[1, 1],
      touchdowns_inside = attr(a, "touchdowns")[1, 1])
  }
}
if (!"table" %in% skip) {
tab <- do.call(rbind, rows)
tab <- tab[tab$cq_lateral > 0, ]
tab$share <- tab$cq_lateral / stats::ave(tab$cq_lateral, tab$sensor, FUN = max)
tab$where <- cut(tab$share, c(0, 0.05, 0.3, Inf), labels = c("edge", "part", "centre"))
tab$ratio <- (tab$se_indicator / tab$se_lateral)^2
need <- function(cq, se) n * (se / cq / 0.05)^2
tab$n5_indicator <- ifelse(tab$cq_indicator > 0, need(tab$cq_indicator, tab$se_indicator), Inf)
tab$n5_lateral <- need(tab$cq_lateral, tab$se_lateral)
tab$z <- (tab$cq_indicator - tab$cq_lateral) /
  sqrt(tab$se_indicator^2 + tab$se_lateral^2)

cat("\nVariance ratio (indicator / lateral) at equal n, and the trajectories for a 5 % relative SE:\n")
for (kind in c("point", "line")) for (w in c("centre", "part", "edge")) {
  t <- tab[tab$kind == kind & tab$where == w, ]
  if (nrow(t) == 0) next
  fewer <- t$n5_indicator / t$n5_lateral
  cat(sprintf(paste0("  %-5s %-6s %2d runs: variance ratio median %.1f (%.1f-%.1f); ",
                     "for 5 %%: indicator median %.3g, lateral median %.3g, ",
                     "%.1f times fewer (median; indicator never reached in %d)\n"),
              kind, w, nrow(t), stats::median(t$ratio), min(t$ratio), max(t$ratio),
              stats::median(t$n5_indicator), stats::median(t$n5_lateral),
              stats::median(fewer), sum(!is.finite(t$n5_indicator))))
}
ok <- tab$touchdowns_inside >= 10
cat(sprintf("  agreement where the indicator has 10 touchdowns inside (%d runs): |z| at most %.2f, mean z %.2f\n",
            sum(ok), max(abs(tab$z[ok])), mean(tab$z[ok])))
}
if ("steps" %in% skip) quit(save = "no")

# 2. Time per step of the three lateral forms, paired.
cat(sprintf("\nTime per step, one thread, best of 7 interleaved repeats (load %.2f):\n",
            load_average()))
scalars <- function(L, integrator) {
  Quorvane:::module_scalars(list(height = 2, ustar = 0.35, L = L, z0 = 0.03,
                                 su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25,
                                 kappa = 0.4, C0 = 3.1, step_fraction = 0.025,
                                 fetch = 120, integrator = integrator))
}
modes <- with(Quorvane:::lateral_modes, stats::setNames(code, mode))
for (routine in Quorvane:::module_facts()$variants$routine) {
  v <- Quorvane:::module_facts()$variants
  row <- v[v$routine == routine, ]
  s <- scalars(if (row$regime == "stable") 40 else -40, row$integrator)
  for (vector in c(TRUE, FALSE)) {
    if (vector && Quorvane:::threads_form(routine) != "vector") next
    best <- stats::setNames(rep(Inf, length(modes)), names(modes))
    for (rep in 1:7) for (m in names(modes)) {
      t <- system.time(r <- .Call("Quorvane_threads", routine, s, 0, 8000, 3, 1L,
                                  Quorvane:::threads_chunk_size, vector, modes[[m]],
                                  PACKAGE = "Quorvane"))[["elapsed"]]
      best[[m]] <- min(best[[m]], t / r$steps * 1e9)
    }
    cat(sprintf("  %-8s %-6s ns/step: sampled %.1f, both %.1f (x %.3f), spread %.1f (x %.3f)\n",
                routine, if (vector) "vector" else "scalar", best[["sampled"]],
                best[["both"]], best[["both"]] / best[["sampled"]], best[["spread"]],
                best[["spread"]] / best[["sampled"]]))
  }
}
cat(sprintf("load %.2f\n", load_average()))
