# The season of two sources against a known truth, and what a shared
# wind-direction offset does to a season. The site: an irregular 80 m
# lagoon whose rate follows the hour (twice as large at midday as at
# night) and a constant 15 m x 25 m barn yard 48 m west of it, a 90 m
# line sensor and two point sensors west of them (where the season's
# easterly and southerly winds carry the plumes); screened-in intervals of
# ../shared/campaign/season.csv over all hours, concentrations made from
# C/Q of runs at the true inputs. Per case, per source: the intervals the
# season uses, its share of the season, the reasons of the others, and
# the season's rate over the truth's time mean (z by its stated SE):
#   "true": the truth's own runs (read back from its results), so that
#     the estimator alone is measured;
#   "1x": inputs drawn at input_uncertainty()'s stated errors.
# Then the wind direction turned by +3 and -3 degrees in every interval
# (all else true, the truth's seed and n: the rotation alone moves C/Q),
# at this site and at the shared one (the 60 m x 40 m lagoon of
# bench/common.R, constant rate, its two sensors): the season's rate over
# the unturned one, and the shift summary() states for a 3-degree shared
# offset (input_uncertainty(systematic = c(wind_direction = 3)), the
# other shared errors set to none).
#   Rscript bench/season_sources.R [intervals] [n]
# Run it against another build of the package (R_LIBS) to compare: the
# script uses only what both have. Environment: QUORVANE_BENCH_THREADS
# (cores, default 8), QUORVANE_BENCH_SEED (default 11), QUORVANE_BENCH_PARTS
# ("sources,offset" by default; either alone).
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
m <- if (length(args) >= 1) as.numeric(args[1]) else 264
n <- if (length(args) >= 2) as.numeric(args[2]) else 20000
seed <- as.numeric(Sys.getenv("QUORVANE_BENCH_SEED", "11"))
parts <- strsplit(Sys.getenv("QUORVANE_BENCH_PARTS", "sources,offset"), ",")[[1]]
threads <- bench_threads()
site <- season_site()
set.seed(seed)
keep <- sort(sample(unscreened(site$season), m))
inputs <- site$season[keep, ]
rownames(inputs) <- NULL
hour <- as.numeric(format(inputs$start, "%H")) + as.numeric(format(inputs$start, "%M")) / 60
cat(sprintf("Quorvane %s; %d intervals, n = %g, seed %g, %d threads, load %.2f\n",
            as.character(utils::packageVersion("Quorvane")), m, n, seed, threads,
            load_average()))

two <- list(lagoon = data.frame(x = -c(0, 70, 80, 40, 5), y = c(0, -5, 40, 55, 35)),
            barn = data.frame(x = -c(128, 143, 143, 128), y = c(5, 5, 30, 30)))
three <- list(line = sensor_line(c(-230, -230), c(-30, 60), 1.5, name = "line"),
              mid = sensor_point(-105, 20, 2, name = "mid"),
              north = sensor_point(-90, 110, 2, name = "north"))
noise <- 2e-7

# The intervals with the concentrations that `rates` (per source, one per
# interval) make through the C/Q of `truth`.
with_concentrations <- function(iv, truth, sensors, rates) {
  set.seed(seed)
  for (s in names(sensors)) {
    excess <- 0
    for (src in names(rates)) {
      r <- truth[truth$sensor == s & truth$source == src, ]
      excess <- excess + rates[[src]] * r$CQ[match(seq_len(nrow(iv)), r$interval)]
    }
    iv[[paste0("C_", s)]] <- 1e-3 + excess + stats::rnorm(nrow(iv), sd = noise)
    iv[[paste0("C_", s, "_se")]] <- noise
  }
  iv$C_background <- 1e-3
  iv
}

# The inputs drawn about the true ones at `scale` times the stated errors.
perturbed <- function(iv, scale = 1) {
  unc <- input_uncertainty()
  e <- function() stats::rnorm(nrow(iv)) * scale
  iv$ustar <- iv$ustar * (1 + unc$ustar * e())
  iv$su_ustar <- iv$su_ustar * (1 + unc$su_ustar * e())
  iv$sv_ustar <- iv$sv_ustar * (1 + unc$sv_ustar * e())
  iv$sw_ustar <- iv$sw_ustar * (1 + unc$sw_ustar * e())
  iv$wind_direction <- (iv$wind_direction + unc$wind_direction * e()) %% 360
  inv <- 1 / iv$L
  iv$L <- 1 / (inv + sqrt((unc$L * abs(inv))^2 + unc$inverse_L^2) * e())
  iv$z0 <- iv$z0 * unc$z0^e()
  iv
}

# Per source: intervals used, their share, the season over the truth.
season_rows <- function(res, label, truth_mean) {
  s <- suppressWarnings(summary(res))
  left <- attr(s, "left_out")
  do.call(rbind, lapply(seq_len(nrow(s)), function(k) {
    src <- s$source[k]
    mine <- left[left$source == src, , drop = FALSE]
    mine <- mine[order(-mine$intervals), , drop = FALSE]
    data.frame(case = label, source = src, used = s$estimated[k],
               share = s$estimated[k] / s$intervals[k],
               effective = if (is.null(s$effective_intervals)) NA else s$effective_intervals[k],
               ratio = s$mean_Q[k] / truth_mean[[src]],
               z = (s$mean_Q[k] - truth_mean[[src]]) / s$mean_Q_se[k],
               covered = s$mean_Q_lower[k] < truth_mean[[src]] &
                 truth_mean[[src]] < s$mean_Q_upper[k],
               left_out = paste0(utils::head(mine$reason, 4), " (", utils::head(mine$intervals, 4),
                                 ")", collapse = ", "),
               stringsAsFactors = FALSE)
  }))
}

truth_dir <- file.path(tempdir(), "truth-two")
t <- system.time(truth <- campaign(inputs, three, two, n = n, seed = 1000 + seed,
                                   uncertainty = FALSE, results = truth_dir))[["elapsed"]]
cat(sprintf("truth's C/Q, two sources: %.1f min, load %.2f\n", t / 60, load_average()))
rates <- list(lagoon = 1e-4 * (1 + sin(2 * pi * (hour - 6) / 24) / 3), barn = rep(3e-4, m))
truth_mean <- c(lagoon = mean(rates$lagoon), barn = 3e-4)
iv <- with_concentrations(inputs, truth, three, rates)

if ("sources" %in% parts) {
  rows <- list()
  same <- campaign(iv, three, two, n = n, seed = 1000 + seed, uncertainty = FALSE,
                   results = truth_dir)
  rows[[1]] <- season_rows(same, "true", truth_mean)
  set.seed(seed + 1)
  t <- system.time(one <- campaign(perturbed(iv), three, two, n = n, seed = seed))[["elapsed"]]
  rows[[2]] <- season_rows(one, "1x", truth_mean)
  cat(sprintf("1x campaign: %.1f min, load %.2f\n", t / 60, load_average()))
  cat("\nThe season of two sources (share: of the season's intervals; ratio: over the time mean):\n")
  print(do.call(rbind, rows), digits = 3, row.names = FALSE)
}

if ("offset" %in% parts) {
  # The shared site, one lagoon of constant rate.
  lagoon_dir <- file.path(tempdir(), "truth-lagoon")
  lagoon_truth <- campaign(inputs, site$sensors, site$lagoon, n = n, seed = 1000 + seed,
                           uncertainty = FALSE, results = lagoon_dir)
  lagoon_iv <- with_concentrations(inputs, lagoon_truth, site$sensors,
                                   list(source = rep(1e-4, m)))
  sites <- list(list("two sources, three sensors", iv, three, two, truth_dir),
                list("shared site, one lagoon", lagoon_iv, site$sensors, site$lagoon, lagoon_dir))
  told <- input_uncertainty(systematic = c(wind_direction = 3, ustar = 0, su_ustar = 0,
                                           sv_ustar = 0, sw_ustar = 0, concentration = 0))
  rows <- list()
  for (st in sites) {
    base <- suppressWarnings(summary(campaign(st[[2]], st[[3]], st[[4]], n = n,
                                              seed = 1000 + seed, uncertainty = FALSE,
                                              results = st[[5]])))
    stated <- suppressWarnings(summary(campaign(st[[2]], st[[3]], st[[4]], n = n,
                                                seed = 1000 + seed, uncertainty = told,
                                                mc_share = NULL)))
    for (offset in c(3, -3)) {
      turned <- st[[2]]
      turned$wind_direction <- (turned$wind_direction + offset) %% 360
      t <- system.time(res <- campaign(turned, st[[3]], st[[4]], n = n, seed = 1000 + seed,
                                       uncertainty = FALSE))[["elapsed"]]
      s <- suppressWarnings(summary(res))
      rows[[length(rows) + 1]] <- data.frame(
        site = st[[1]], offset = offset, source = s$source, used = s$estimated,
        used_unturned = base$estimated, ratio = s$mean_Q / base$mean_Q,
        stated_shift = stated$mean_Q_se_systematic / stated$mean_Q,
        minutes = t / 60, load = load_average(), stringsAsFactors = FALSE)
    }
  }
  cat("\nA shared wind-direction offset (ratio: the season turned over the season as it was;",
      "stated_shift: summary()'s 1-SE shared part for 3 degrees, relative):\n")
  print(do.call(rbind, rows), digits = 3, row.names = FALSE)
}
