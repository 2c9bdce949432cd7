# Field campaigns: many intervals, each run split into fixed-size chunks of
# trajectories on R's future framework. campaign() is its stages: plan the
# runs, run the chunks, reduce each run to C/Q, then estimates and flags.

#' @include defaults.R
NULL

#' Fetch from the geometry
#'
#' The largest upwind distance, along the wind, of any source vertex from
#' any point of the sensors, plus a margin: the fetch that lets every
#' trajectory that could touch down inside a source do so.
#'
#' The margin lets trajectories that pass the far edge of a source and
#' come back touch down inside it. Few need much: on the season of field
#' conditions of the benchmarks (`bench/fetch_margin.R`: the 61 runs with
#' a plume of 100 sampled intervals, 50000 trajectories each, the far edge
#' of a 60 m lagoon 60 to 125 m upwind of the sensors), every C/Q was the
#' same to the last digit for margins of 2 to 50 m, and the runs took
#' 0.89 of the time with a margin of 10 m, 0.87 with 5 m. A margin of 5 to
#' 10 m is enough there; the default of 50 m leaves room for sites where
#' the wind reverses more often near the ground.
#'
#' @param sensors A sensor or a list of sensors.
#' @param sources Source polygons, as accepted by [as_sources()].
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @param margin Added to the largest upwind distance, m.
#' @return The fetch, m (at least `margin`).
#' @examples
#' derived_fetch(field_trial$sensors, field_trial$source, wind_direction = 270)
#' @export
derived_fetch <- function(sensors, sources, wind_direction, margin = 50) {
  sensors <- as_sensor_list(sensors)
  sources <- as_sources(sources)
  check_positive(margin, "margin")
  ex <- wind_axes(wind_direction)$ex
  vertices <- stats::na.omit(do.call(rbind, sources))
  upwind <- vapply(sensors, function(s) {
    sp <- sensor_points(s, k = 2)
    max(outer(sp[, 1], vertices[, 1], "-") * ex[1] +
          outer(sp[, 2], vertices[, 2], "-") * ex[2])
  }, 1)
  max(0, upwind) + margin
}

# The columns every interval must give: the inputs of its runs that have
# no default.
interval_columns <- c("ustar", "L", "z0", "wind_direction")

check_intervals <- function(intervals) {
  if (!is.data.frame(intervals) || nrow(intervals) == 0) {
    stop_input("intervals must be a data frame with one row per interval")
  }
  missing <- setdiff(interval_columns, names(intervals))
  if (length(missing)) {
    stop_input("intervals lacks the column(s) ", paste(missing, collapse = ", "))
  }
  # Missing sigma ratios take the model's defaults.
  defaults <- model_defaults[c("su_ustar", "sv_ustar", "sw_ustar")]
  for (nm in names(defaults)) {
    if (is.null(intervals[[nm]])) intervals[[nm]] <- defaults[[nm]]
  }
  if (!is.null(intervals[["start"]])) intervals$start <- check_starts(intervals$start)
  intervals
}

# Interval starts seed the intervals' runs (run_identity()): they must be
# times (text would seed differently from the same instants as times, and
# has no time zone) and each interval's own.
check_starts <- function(start) {
  if (is.character(start) || is.factor(start)) {
    stop_input("intervals$start is text (\"", as.character(start[1]), "\"): give ",
               "the starts as times in the time zone they were logged in, e.g. ",
               "intervals$start <- as.POSIXct(intervals$start, tz = \"UTC\")")
  }
  if (inherits(start, "POSIXlt")) start <- as.POSIXct(start)
  twice <- duplicated(start) | duplicated(start, fromLast = TRUE)
  if (any(twice)) {
    first <- which(twice)[1]
    rows <- which(twice & start %in% start[first])
    rows <- rows[is.na(start[rows]) == is.na(start[first])]
    stop_input("intervals$start repeats ", format(start[first]), " (rows ",
               paste(utils::head(rows, 5), collapse = ", "), "): each ",
               "interval needs a start of its own, which seeds its runs")
  }
  start
}

# The identity of a run: its interval (by its start where the table has
# one, else its row) and its sensor height. A run's random streams come
# from the seed and this identity alone, never from which other intervals
# or sensors are in the call.
run_identity <- function(intervals, i, height) {
  start <- intervals[["start"]]
  when <- if (is.null(start)) paste0("row ", i) else
    if (inherits(start, "POSIXt")) format(start[i], "%Y-%m-%d %H:%M:%OS6", tz = "UTC") else
      as.character(start[i])
  paste0(when, " / ", format(height, digits = 15))
}

# A seed from the campaign's seed and a run's identity: a polynomial hash
# of its characters, exact in doubles, below 2^31 - 1.
identity_seed <- function(seed, identity) {
  h <- seed %% 2147483647
  for (code in utf8ToInt(identity)) h <- (h * 131 + code) %% 2147483647
  h
}

# Intervals the campaign can run: those with ustar, L, z0 and the wind
# direction all given; the others are skipped with their reason.
missing_inputs <- function(intervals) {
  vapply(seq_len(nrow(intervals)), function(i) {
    gone <- interval_columns[vapply(interval_columns, function(nm) {
      is.na(intervals[[nm]][i])
    }, TRUE)]
    if (length(gone) == 0) return(NA_character_)
    # The reason sonic_inputs() gave, where it gave one.
    why <- intervals[["note"]][i]
    paste0("missing ", paste(gone, collapse = ", "),
           if (!is.null(why) && !is.na(why)) paste0(" (", why, ")"))
  }, "")
}

# Stage 1: one run record (new_run()) per interval and sensor height, with
# the run's own seed; every run's inputs are checked here, before any
# trajectory is drawn. An interval whose inputs are invalid, or that the
# steps cannot integrate at some height, is left out, the reason in the
# attribute "skipped" (named by the interval's row).
plan_runs <- function(intervals, which, sensors, sources, n, fetch,
                      fetch_margin, model, seed, engine,
                      estimator = "indicator") {
  heights <- sensor_heights(sensors)
  runs <- list()
  skipped <- character()
  for (i in which) {
    planned <- length(runs)
    iv <- intervals[i, ]
    for (h in heights) {
      # A derived fetch comes from the sensors the run serves, never from
      # the others of the call.
      f <- if (!is.null(fetch)) fetch else if (!is.null(iv[["fetch"]])) iv[["fetch"]] else
        derived_fetch(sensors_at(sensors, h), sources, iv[["wind_direction"]],
                      fetch_margin)
      inputs <- c(list(height = h, ustar = iv[["ustar"]], L = iv[["L"]],
                       z0 = iv[["z0"]], su_ustar = iv[["su_ustar"]],
                       sv_ustar = iv[["sv_ustar"]], sw_ustar = iv[["sw_ustar"]],
                       fetch = f), model)
      problem <- tryCatch({
        check_run_inputs(c(inputs, n = n))
        NULL
      }, error = function(e) paste("invalid inputs:", conditionMessage(e)))
      if (is.null(problem)) {
        outside <- domain_problem(inputs, run_routine(inputs))
        if (!is.null(outside)) {
          problem <- paste0("outside the model's domain at ", format(h),
                            " m: ", outside)
        }
      }
      if (!is.null(problem)) {
        skipped[[as.character(i)]] <- problem
        runs <- runs[seq_len(planned)]
        break
      }
      identity <- run_identity(intervals, i, h)
      runs[[length(runs) + 1]] <- new_run(
        inputs, n, engine, seed = identity_seed(seed, identity), interval = i,
        identity = identity, wind_direction = iv[["wind_direction"]],
        estimator = estimator)
    }
  }
  attr(runs, "skipped") <- skipped
  runs
}

# Warns where the concentrations cannot give an estimate: a column C_<name>
# or C_background_<name> that names no sensor, or concentrations without
# any background.
check_concentration_columns <- function(intervals, sensors) {
  all_cols <- grep("^C_", names(intervals), value = TRUE)
  se_cols <- grep("_se$", all_cols, value = TRUE)
  cols <- setdiff(all_cols, se_cols)
  # Standard errors belong to a concentration or a background column.
  stray_se <- se_cols[!sub("_se$", "", se_cols) %in% cols]
  if (length(stray_se)) {
    warning("intervals: the column(s) ", paste(stray_se, collapse = ", "),
            " are the standard errors of no concentration or background ",
            "column: they are not used", call. = FALSE)
  }
  for (col in setdiff(se_cols, stray_se)) {
    check_error_column(intervals, col, 0, "none is known", "standard errors: ")
  }
  own_bg <- sub("^C_background_", "", grep("^C_background_", cols, value = TRUE))
  conc <- sub("^C_", "", setdiff(cols, c("C_background",
                                         paste0("C_background_", own_bg))))
  stray <- c(setdiff(conc, names(sensors)), setdiff(own_bg, names(sensors)))
  if (length(stray)) {
    warning("intervals: the column(s) ",
            paste0("C_", stray, collapse = ", "), " name no sensor (the ",
            "sensors are ", paste(names(sensors), collapse = ", "),
            "): they are not used", call. = FALSE)
  }
  measured <- intersect(conc, names(sensors))
  no_bg <- measured[is.null(intervals[["C_background"]]) & !measured %in% own_bg]
  if (length(no_bg)) {
    warning("intervals: no background for ", paste(no_bg, collapse = ", "),
            " (a column C_background or C_background_<sensor>): ",
            "no emission rate can be estimated from it", call. = FALSE)
  }
  invisible(intervals)
}

concentration_of <- function(intervals, name, i) {
  col <- paste0("C_", name)
  if (is.null(intervals[[col]])) NA_real_ else intervals[[col]][i]
}
# The standard error of a sensor's concentration, or of its background,
# in interval i: its column C_<name>_se (C_background_<name>_se, else
# C_background_se), 0 where there is none or it is NA.
concentration_se_of <- function(intervals, name, i) {
  v <- intervals[[paste0("C_", name, "_se")]]
  if (is.null(v) || is.na(v[i])) 0 else v[i]
}

background_se_of <- function(intervals, name, i) {
  v <- intervals[[paste0("C_background_", name, "_se")]]
  if (is.null(intervals[[paste0("C_background_", name)]])) {
    v <- intervals[["C_background_se"]]
  }
  if (is.null(v) || is.na(v[i])) 0 else v[i]
}

background_of <- function(intervals, name, i) {
  own <- intervals[[paste0("C_background_", name)]]
  if (!is.null(own)) return(own[i])
  all <- intervals[["C_background"]]
  if (is.null(all)) NA_real_ else all[i]
}

# An interval as an error message names it: its row, and its start where
# the table has one.
interval_label <- function(intervals, i) {
  start <- intervals[["start"]]
  if (is.null(start)) return(as.character(i))
  paste0(i, " (start ", format(start[i]), ")")
}

# Stage 3: each interval's run summaries (one per height its sensors
# need) combined into C/Q of every sensor and source, with its standard
# error and counts: one row per interval and sensor-source pair, the
# dispersion results that a results directory keeps.
reduce_runs <- function(runs, summaries, sensors, sources) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  rows <- list()
  for (i in unique(interval_of)) {
    mine <- which(interval_of == i)
    cq <- combine_sums(lapply(summaries[mine], `[[`, "sums"))
    se <- attr(cq, "se")
    heights <- vapply(runs[mine], function(run) run$inputs$height, 1)
    fetches <- vapply(runs[mine], function(run) run$inputs$fetch, 1)
    for (s in names(sensors)) {
      own <- vapply(sensor_parts(sensors[[s]]), function(part) {
        which.min(abs(heights - part$height))
      }, 1L)
      first <- summaries[[mine[own[1]]]]
      fetch <- max(fetches[own])
      for (src in names(sources)) {
        rows[[length(rows) + 1]] <- data.frame(
          interval = i, sensor = s, source = src,
          height = mean_height(sensors[[s]]), fetch = fetch, n = first$n,
          CQ = cq[s, src], CQ_se = se[s, src],
          CQ_upper = if (cq[s, src] == 0) first$upper else NA_real_,
          touchdowns = attr(cq, "touchdowns")[s, src],
          stringsAsFactors = FALSE)
      }
    }
  }
  out <- do.call(rbind, rows)
  out[order(out$interval, match(out$sensor, names(sensors)),
            match(out$source, names(sources))), ]
}

# Stage 4: what the measured concentrations make of the dispersion rows:
# each pair's concentration and background, and the estimate Q from the
# pair alone.
add_estimates <- function(rows, intervals) {
  if (is.null(rows)) return(NULL)
  conc <- bg <- conc_se <- bg_se <- q <- q_se <- rep(NA_real_, nrow(rows))
  for (r in seq_len(nrow(rows))) {
    i <- rows$interval[r]
    conc[r] <- concentration_of(intervals, rows$sensor[r], i)
    bg[r] <- background_of(intervals, rows$sensor[r], i)
    conc_se[r] <- concentration_se_of(intervals, rows$sensor[r], i)
    bg_se[r] <- background_se_of(intervals, rows$sensor[r], i)
    single <- pair_estimate(conc[r], bg[r], rows$CQ[r], rows$CQ_se[r],
                            conc_se[r], bg_se[r])
    q[r] <- single[1]
    q_se[r] <- single[2]
  }
  cbind(rows, C = conc, C_se = conc_se, C_background = bg,
        C_background_se = bg_se, Q = q, Q_se = q_se)
}

# The rows of intervals that were not run: every pair, without results,
# and no trajectory.
skipped_rows <- function(which, sensors, sources) {
  if (length(which) == 0) return(NULL)
  grid <- expand.grid(source = names(sources), sensor = names(sensors),
                      interval = which, stringsAsFactors = FALSE)[, 3:1]
  data.frame(grid, height = vapply(sensors[grid$sensor], mean_height, 1),
             fetch = NA_real_, n = 0, CQ = NA_real_, CQ_se = NA_real_,
             CQ_upper = NA_real_,
             touchdowns = NA_real_, C = NA_real_, C_se = NA_real_,
             C_background = NA_real_, C_background_se = NA_real_,
             Q = NA_real_, Q_se = NA_real_, row.names = NULL,
             stringsAsFactors = FALSE)
}

# campaign()'s estimator: by default the lateral one with the threaded
# engine (whose runs then carry the lateral spread), the indicator with
# the exact engine (which samples y only).
campaign_estimator <- function(estimator, engine) {
  if (is.null(estimator)) {
    return(if (engine == "threads") "lateral" else "indicator")
  }
  if (!is.character(estimator) || length(estimator) != 1 ||
      !estimator %in% cq_estimators) {
    stop_input("estimator must be \"lateral\" or \"indicator\", not ",
               show_value(estimator))
  }
  if (estimator == "lateral" && engine != "threads") {
    stop_input("estimator = \"lateral\" needs engine = \"threads\": only its ",
               "trajectories follow their lateral spread")
  }
  estimator
}

# The season footprint a campaign accumulates, or none: `footprint` is
# NULL, FALSE, TRUE (the default grid) or a footprint_grid(). The runs
# carry the grid to their workers; the intervals the screening keeps are
# the ones counted.
season_footprint_of <- function(footprint, runs, intervals, sensors, sources,
                                screening) {
  if (is.null(footprint) || identical(footprint, FALSE)) {
    return(list(runs = runs, accumulator = NULL))
  }
  if (isTRUE(footprint)) footprint <- footprint_grid()
  if (!inherits(footprint, "quorvane_footprint_grid")) {
    stop_input("footprint must be TRUE, FALSE or a grid from footprint_grid(), ",
               "not ", show_value(footprint))
  }
  grid <- resolve_grid(footprint, sensors, sources)
  runs <- lapply(runs, function(run) {
    run$footprint <- grid
    run
  })
  counted <- is.na(screened_out(intervals, screening)) &
    is.na(missing_inputs(intervals))
  list(runs = runs,
       accumulator = footprint_accumulator(grid, sensors, sources, counted))
}

# A C/Q that no touchdown of N trajectories made is not proof of zero:
# with none of N trajectories touching down inside, at most 3 of them
# would (95 %), each contributing about what a touching trajectory of the
# catalogue contributes (the 95th percentile of its 2/N sum 1/|w|, taken
# wherever it touches down): C/Q below 3 times that.
cq_upper_bound <- function(td) {
  if (nrow(td) == 0) return(NA_real_)
  s <- rowsum(touchdown_weight(td), td$Traj_IDOut, reorder = FALSE)[, 1]
  3 * stats::quantile(s, 0.95, names = FALSE)
}

# Q and its standard error from one sensor and one source; NA where the
# concentration or background is missing or C/Q is zero.
pair_estimate <- function(conc, bg, cq, se, conc_se = 0, bg_se = 0) {
  if (is.na(conc) || is.na(bg) || !(cq > 0)) return(c(NA_real_, NA_real_))
  q <- emission_rate(conc, bg, cq, cq_se = se, concentration_se = conc_se,
                     background_se = bg_se)
  c(q[[1]], attr(q, "se")[[1]])
}

# Stage 5: the least-squares emission rate of every source of an interval,
# with its standard error, from all of its sensors that have a measured
# concentration and background; NA where that system is ill-posed.
# in_joint says which rows' sensors took part.
joint_estimates <- function(out, source_names, sens = NULL, uncertainty = NULL,
                            intervals = NULL) {
  q <- se <- total <- rep(NA_real_, nrow(out))
  budget <- rep(NA_character_, nrow(out))
  shares <- matrix(NA_real_, nrow(out), length(budget_parts),
                   dimnames = list(NULL, budget_parts))
  in_joint <- !is.na(out$C) & !is.na(out$C_background)
  for (i in unique(out$interval)) {
    rows <- which(out$interval == i)
    measured <- rows[!is.na(out$C[rows]) & !is.na(out$C_background[rows])]
    if (length(measured) == 0) next
    sensors <- unique(out$sensor[measured])
    pick <- function(col) {
      m <- matrix(NA_real_, length(sensors), length(source_names),
                  dimnames = list(sensors, source_names))
      m[cbind(out$sensor[measured], out$source[measured])] <- out[[col]][measured]
      m
    }
    first <- measured[match(sensors, out$sensor[measured])]
    # One background for all (the column C_background): one measurement,
    # its error shared by every sensor.
    bg <- out$C_background[first]
    bg_se <- out$C_background_se[first]
    if (length(unique(bg)) == 1 && length(unique(bg_se)) == 1) {
      bg <- bg[1]
      bg_se <- bg_se[1]
    }
    solve_with <- function(cq, conc_se = out$C_se[first], background_se = bg_se) {
      tryCatch(emission_rate(out$C[first], bg, cq, cq_se = pick("CQ_se"),
                             concentration_se = conc_se,
                             background_se = background_se),
               error = function(e) NULL)
    }
    est <- solve_with(pick("CQ"))
    if (is.null(est)) next
    q[rows] <- est[out$source[rows]]
    se[rows] <- attr(est, "se")[out$source[rows]]
    s <- sens[[as.character(i)]]
    if (is.null(s)) next
    # The inputs are the interval's, shared by all its sensors: each
    # perturbation moves every sensor's C/Q at once, and the joint
    # solution is solved again.
    unc <- interval_uncertainty(uncertainty, intervals, i)
    # Each pair's perturbed C/Q as the campaign's times the ratio the
    # sensitivities give, its Monte Carlo part taken out (the deviation
    # shrunk by its noise, as for one pair).
    kinds <- setdiff(names(s), c("base", grep("^var:", names(s), value = TRUE)))
    moved <- lapply(stats::setNames(kinds, kinds), function(k) {
      d <- log_deviation(s[[k]], s$base, s[[paste0("var:", k)]])
      ratio <- exp(sign(s[[k]] - s$base) * d)[sensors, source_names, drop = FALSE]
      solve_with(pick("CQ") * ratio)
    })
    mc <- attr(solve_with(pick("CQ"), 0, 0), "se")
    for (src in source_names) {
      dev <- function(k) {
        if (all(is.na(s[[k]]))) return(NA_real_)
        if (is.null(moved[[k]])) return(max_log_deviation)
        log_deviation(moved[[k]][[src]], est[[src]])
      }
      r <- unlist(input_shares(dev, unc))
      # On the log scale: relative variances. A rate not above zero has
      # no relative error: the inputs scale a signal that is not there.
      q_src <- est[[src]]
      mine <- rows[out$source[rows] == src]
      if (!(q_src > 0)) {
        total[mine] <- attr(est, "se")[[src]]
        next
      }
      parts <- c(monte_carlo = (mc[[src]] / q_src)^2,
                 concentration = max(0, attr(est, "se")[[src]]^2 - mc[[src]]^2) / q_src^2,
                 r^2)
      total[mine] <- q_src * sqrt(sum(parts))
      shares[mine, ] <- rep(parts / sum(parts), each = length(mine))
      budget[mine] <- names(parts)[which.max(parts)]
    }
  }
  out <- data.frame(Q_joint = q, Q_joint_se = se, in_joint = in_joint)
  if (!is.null(sens)) {
    out$Q_joint_se_total <- total
    out$budget <- budget
    attr(out, "shares") <- shares
  }
  out
}

#' Emission estimates for a field campaign
#'
#' Runs every interval of a campaign for every sensor height, splits each
#' run into fixed-size chunks of trajectories and evaluates them through
#' [future.apply::future_lapply()], so the same call runs sequentially, on
#' all cores of a workstation (`future::plan("multisession")`), on a cluster
#' or through an HPC scheduler, as the registered future plan says. A run's
#' random streams come from `seed` and the run's own identity: its
#' interval (by the `start` column where the table has one, else its row)
#' and its sensor height, never from the other intervals or sensors of the
#' call, so the result is the same for any number of workers, any backend
#' and any selection of intervals. With the exact engine each chunk has its
#' own L'Ecuyer-CMRG stream, so the chunk size is part of a run's identity
#' too (other chunk sizes give other, equally valid, catalogues). Runs go
#' in batches of intervals, each reduced to its rows as soon as it is done,
#' so memory does not grow with the number of intervals. An interval with
#' a missing `ustar`, `L`, `z0` or wind direction is skipped, its rows
#' flagged with the reason in `skipped`, and so is an interval whose inputs
#' the steps cannot integrate at one of its heights (see "Inputs the steps
#' can integrate" in [touchdowns()]). Progress is reported through
#' progressr, one bar over the whole campaign (wrap the call in
#' [progressr::with_progress()] to see it).
#'
#' @param intervals A data frame, one row per interval, with columns
#'   `ustar` (m/s), `L` (m), `z0` (m) and `wind_direction` (degrees from
#'   north), optionally `su_ustar`, `sv_ustar`, `sw_ustar`, a `fetch` (m),
#'   measured concentrations `C_<sensor name>` and the background
#'   `C_background` (or `C_background_<sensor name>`), their standard
#'   errors `C_<sensor name>_se` and `C_background_se` (or
#'   `C_background_<sensor name>_se`: an analyser's noise, in the
#'   concentrations' unit; NA or no column: none), and a `start`
#'   (POSIXct, or Date, one per interval: it seeds the interval's runs;
#'   text is refused, convert it with [as.POSIXct()] in the time zone it
#'   was logged in). An interval with a missing or invalid input is
#'   skipped, with the reason in `skipped` (and `note` of
#'   [sonic_inputs()] where it gave one); a concentration column that
#'   names no sensor, or concentrations without a background, are warned
#'   of.
#' @param sensors A sensor or a list of sensors.
#' @param sources Source polygons, as accepted by [as_sources()].
#' @param n Trajectories per interval and sensor height.
#' @param chunk_size Trajectories per chunk.
#' @param fetch Fetch for every interval, m; by default a `fetch` column of
#'   `intervals` or, failing that, [derived_fetch()] of each interval and
#'   sensor height, from the sensors released at that height alone (so a
#'   sensor added to the call leaves the others' runs as they were).
#' @param fetch_margin Margin of the derived fetch, m.
#' @param seed Seed of the runs' random streams: of every chunk's
#'   L'Ecuyer-CMRG stream with the exact engine, of every run's trajectory
#'   streams with the threaded engine; a whole number from 0 to 2^31 - 1.
#' @param results A directory for the results of each interval as it
#'   completes (created if missing), or `NULL`. Rerunning the same call
#'   reads the intervals already there instead of running them again, so an
#'   interrupted campaign continues where it stopped and gives the table an
#'   uninterrupted run gives. A file holds an interval's C/Q (its
#'   dispersion results, not the concentrations' estimates, so new
#'   concentrations cost no trajectory) and is keyed by everything those
#'   depend on: the package's version, the sensors, the sources and every
#'   setting of the interval's runs (inputs, derived or given fetch, n,
#'   seed, engine and its settings, stopping rule, catalogue tolerance).
#'   Files are written whole or not at all; a file that cannot be read, or
#'   holds another interval or other settings, is named in a warning and
#'   its interval run again. The directory must be writable: that is
#'   checked before anything runs.
#' @param target_rse,pilot With the threaded engine, spend trajectories
#'   where they matter: each run starts with `pilot` trajectories (by
#'   default a tenth of `n`, at least 1000) and adds more until every C/Q
#'   above zero of its sensors has a relative standard error of at most
#'   `target_rse` (a fraction, e.g. 0.05; `pilot` at most `n`), or `n` is
#'   reached: each time about as many as the error so far says the target
#'   needs (the error shrinks as 1/sqrt(n)), at least a quarter more and at
#'   most four times as many as were run. A run whose C/Q are all
#'   negligible ends there: by the indicator, a pilot whose touchdowns fall
#'   in no source (C/Q = 0, with the bound `CQ_upper`); by the lateral
#'   estimator, whose C/Q is never exactly zero once a touchdown's
#'   cross-wind line crosses a source, a C/Q whose upper bound C/Q + 3 SE
#'   is below `negligible_cq` counts as none. Both `NULL` (the default):
#'   every run has `n` trajectories.
#' @param negligible_cq With `target_rse` or `pilot`: the C/Q (s/m) below
#'   which a run's upper bound C/Q + 3 SE counts as no plume, so that its
#'   run stops instead of driving the relative error of a vanishing C/Q
#'   down. The default, 1e-3 s/m, is a thousandth of what a sensor tens of
#'   metres downwind of a field sees in the plume (0.1 to 2 s/m): a
#'   concentration that no analyser tells from its background.
#' @param estimator How C/Q is made from the touchdowns, as for
#'   [concentration_per_emission()]: `"lateral"` (each touchdown's
#'   cross-wind position as its Gaussian; the default with the threaded
#'   engine, whose runs then follow the lateral spread and do not
#'   integrate v, `lateral = "spread"` of [touchdowns()]) or `"indicator"`
#'   (the default with the exact engine, which samples y only). The
#'   estimator is part of every run's settings (and of the results
#'   directory's key).
#' @param catalogues Reuse catalogues by similarity (threaded engine
#'   only): a store from [catalogue_store()], or `TRUE` for a new one in
#'   memory. Runs whose conditions lie within the store's tolerance of one
#'   another share one catalogue, released at u* = 1 m/s and scaled to
#'   each interval's u*, turned to its wind direction and cut to its fetch;
#'   a store with a directory keeps the catalogues for later campaigns and
#'   for a cluster's workers. The catalogues a run uses depend on its own
#'   conditions and the seed alone, so the table is the same whether they
#'   were built in this call or read back. The attribute `"catalogues"`
#'   counts the catalogues built, extended and reused, and the runs they
#'   served. `NULL` (the default): every run is its own.
#' @param footprint Accumulate each sensor's season footprint: `TRUE` for
#'   the default grid of [footprint_grid()], or such a grid. Every run adds
#'   its footprint (the C/Q of all its touchdowns on the map, spread across
#'   the wind by the lateral estimator) to its sensors' grids, as the run
#'   ends; the intervals the screening's u* and |L| limits keep are
#'   counted. Memory holds the grids, never the catalogues. Intervals read
#'   back from `results` are not in it (a warning says how many).
#'   [plot_footprint()] draws it; the attribute `"footprints"` holds it.
#' @param uncertainty How well the inputs are known: `TRUE` for the
#'   defaults of [input_uncertainty()], or its result (columns of
#'   `intervals` named there replace its values interval by interval).
#'   Every rate then gets its total standard error: `Q_se_total` and
#'   `Q_joint_se_total` combine the Monte Carlo error of C/Q, the
#'   concentrations' errors and each input's share of C/Q, and `budget`
#'   names the largest part of the joint estimate's variance (the
#'   attribute `"budget"` holds every part's share: `monte_carlo`,
#'   `concentration`, `ustar`, `su_ustar`, `sv_ustar`, `sw_ustar`,
#'   `stability`, `z0`, `wind_direction`). The shares come on the log
#'   scale (ln Q = ln(C - C_background) - ln C/Q): u* exactly (C/Q is
#'   proportional to 1/u* at fixed ratios); the wind direction by turning
#'   a catalogue one error either way; the sigma ratios, stability and z0
#'   from catalogues released one error away with the same random numbers
#'   as the unperturbed one (`sensitivity_n` trajectories each), shared by
#'   the runs of a cell of similar conditions (as in
#'   [sensor_placement()]) and evaluated with each run's own geometry;
#'   sigma_v/u* and the wind direction, which move a plume's edge, both
#'   ways (the root mean square of the two). A log deviation is taken at
#'   most as log(10): where a perturbation moves the plume off the sensor
#'   the rate is known to a factor of ten, not more. For a joint estimate
#'   every sensor's C/Q is perturbed at once (an interval's inputs are
#'   shared by its sensors) and the estimate solved again. Not kept in
#'   `results`: computed again on every call.
#' @param mc_share With `uncertainty` and the threaded engine: stop each
#'   run once the Monte Carlo variance of its C/Q is at most this share of
#'   the rates' variance from the inputs (0.1 for 10 %), after a pilot;
#'   with `target_rse` too, whichever target is larger. A run whose inputs
#'   already make its estimate poor stops early instead of running to n.
#' @param sensitivity_n Trajectories of each catalogue of the
#'   sensitivities.
#' @param skip_flagged Leave out the intervals the screening flags for a
#'   low u* or a small |L| (their rows say so in `skipped`), as most
#'   analyses discard them anyway.
#' @param engine `"threads"` (the default) or `"exact"`, as for
#'   [touchdowns()]. With the threaded engine each run is one task whose
#'   trajectories run on the threads of one worker
#'   (`getOption("Quorvane.threads")` as the caller set it, or else the
#'   cores of the machine the worker runs on, counted there, shared out
#'   over the plan's workers on that machine), and `chunk_size` plays no
#'   part; with the exact engine every run is split into chunks of
#'   `chunk_size` trajectories, each from its own stream of R's generator.
#' @param integrator,kappa,C0,step_fraction As for [touchdowns()].
#' @param screening Limits of the screening flags, from [screening_limits()].
#' @return A `quorvane_campaign` data frame (print, [summary()][summary.quorvane_campaign]
#'   and [plot()][plot.quorvane_campaign] methods) with one row per interval and sensor-source pair:
#'   the interval's index, the sensor and source, the sensor's (mean)
#'   height, the fetch of its run, the number of trajectories, `CQ` (s/m) and its
#'   standard error `CQ_se`, `CQ_upper` (where C/Q is zero: an approximate
#'   95 percent upper bound), the number of touchdowns inside the source
#'   (by the lateral estimator the expected number), the
#'   concentrations `C` and `C_background` with their standard errors
#'   `C_se` and `C_background_se`, `Q` (the emission rate from this pair
#'   alone) and `Q_se` (from the errors of C/Q, the concentration and the
#'   background), `Q_joint` (the least-squares rate of the source from all
#'   sensors of the interval that have a concentration, `NA` where that
#'   system is ill-posed; one background column is one measurement, its
#'   error shared by all sensors) and `Q_joint_se`, `in_joint` (whether the
#'   row's sensor took part in that estimate: it needs a measured
#'   concentration and background), the screening flags
#'   `low_ustar`, `small_L`, `too_close` and `flagged`, and `skipped` (why
#'   an interval was not run, `NA` if it was). With `footprint`, the
#'   attribute `"footprints"`: per sensor a `quorvane_footprint`, the mean
#'   footprint of the intervals counted (s/m per m2) with each source's
#'   share of their C/Q of all touchdowns.
#' @examples
#' iv <- field_trial$intervals[1:2, ]
#' # n = 400 keeps the example fast, and its estimates noisy (see the
#' # standard errors); real runs use the default 50000.
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 400,
#'                 chunk_size = 200)
#' res[, c("interval", "sensor", "CQ", "CQ_se", "Q", "Q_se", "flagged")]
#' \dontrun{
#' future::plan("multisession")          # all cores of this machine
#' progressr::with_progress(
#'   res <- campaign(field_trial$intervals, field_trial$sensors,
#'                   field_trial$source))
#' }
#' @export
campaign <- with_model_defaults(function(
                     intervals, sensors, sources, n = 50000,
                     chunk_size = 500, fetch = NULL, fetch_margin = 50,
                     seed = 1, integrator = c("rk4", "euler"), kappa,
                     C0, step_fraction,
                     screening = screening_limits(),
                     engine = c("threads", "exact"), results = NULL,
                     target_rse = NULL, pilot = NULL, catalogues = NULL,
                     skip_flagged = FALSE, estimator = NULL,
                     negligible_cq = 1e-3, footprint = NULL,
                     uncertainty = NULL, mc_share = NULL,
                     sensitivity_n = 1000) {
  integrator <- match_choice(integrator)
  engine <- match_choice(engine)
  estimator <- campaign_estimator(estimator, engine)
  check_seed(seed, largest = .Machine$integer.max)
  sensors <- as_sensor_list(sensors)
  sources <- as_sources(sources)
  intervals <- check_intervals(intervals)
  check_concentration_columns(intervals, sensors)
  check_count(n, "n")
  check_count(chunk_size, "chunk_size")
  if (!is.null(fetch)) check_positive(fetch, "fetch")
  model <- list(kappa = kappa, C0 = C0, step_fraction = step_fraction,
                integrator = integrator)
  check_number(negligible_cq, "negligible_cq")
  if (negligible_cq < 0) {
    stop_input("negligible_cq is a C/Q in s/m, at least 0, not ",
               format(negligible_cq))
  }
  stopping <- NULL
  if (isTRUE(uncertainty)) uncertainty <- input_uncertainty()
  if (identical(uncertainty, FALSE)) uncertainty <- NULL
  if (!is.null(uncertainty)) {
    if (!inherits(uncertainty, "quorvane_uncertainty")) {
      stop_input("uncertainty must be TRUE, FALSE or come from ",
                 "input_uncertainty(), not ", show_value(uncertainty))
    }
    check_uncertainty_columns(intervals)
    check_count(sensitivity_n, "sensitivity_n")
  }
  if (!is.null(mc_share)) {
    check_positive(mc_share, "mc_share")
    if (mc_share >= 1) {
      stop_input("mc_share is the share of a rate's variance left to Monte ",
                 "Carlo error, a fraction (0.1 for 10 %), not ", format(mc_share))
    }
    if (is.null(uncertainty)) {
      stop_input("mc_share needs uncertainty: the inputs' errors it weighs ",
                 "the Monte Carlo error against")
    }
  }
  if (!is.null(target_rse) || !is.null(pilot) || !is.null(mc_share)) {
    if (engine != "threads") {
      stop_input("target_rse, pilot and mc_share need engine = \"threads\": ",
                 "its runs can stop after any number of trajectories")
    }
    if (!is.null(target_rse)) {
      check_positive(target_rse, "target_rse")
      if (target_rse >= 1) {
        stop_input("target_rse is a relative standard error, a fraction ",
                   "(0.05 for 5 %), not ", format(target_rse))
      }
    }
    if (!is.null(pilot)) {
      check_count(pilot, "pilot")
      if (pilot > n) {
        stop_input("pilot (", format(pilot), " trajectories) must not exceed n (",
                   format(n), "): a run never goes beyond n")
      }
    }
    # A run stopped by mc_share seldom needs more than its pilot: a
    # smaller one.
    usual <- if (is.null(mc_share)) max(1000, n %/% 10) else min(n, max(1000, n %/% 25))
    stopping <- list(target = if (is.null(target_rse)) 0 else target_rse,
                     pilot = if (is.null(pilot)) usual else pilot,
                     negligible = negligible_cq, mc_share = mc_share)
  }

  reuse <- catalogues
  if (isTRUE(reuse)) reuse <- catalogue_store()
  if (identical(reuse, FALSE)) reuse <- NULL
  if (!is.null(reuse)) {
    check_store(reuse)
    if (engine != "threads") {
      stop_input("catalogues need engine = \"threads\": a reused catalogue ",
                 "serves any number of its trajectories only when each ",
                 "trajectory has its own stream")
    }
  }

  skipped <- missing_inputs(intervals)
  if (skip_flagged) {
    skipped <- ifelse(is.na(skipped), screened_out(intervals, screening),
                      skipped)
  }
  # The threaded engine's closures: the vector form where the processor
  # has one, decided here once for every run.
  settings <- engine_settings(engine, chunk_size,
                              isTRUE(getOption("Quorvane.vector", TRUE)),
                              lateral = if (estimator == "lateral") "spread" else "sampled")
  runs <- plan_runs(intervals, which(is.na(skipped)), sensors, sources, n,
                    fetch, fetch_margin, model, seed, settings, estimator)
  left_out <- attr(runs, "skipped")
  skipped[as.integer(names(left_out))] <- left_out
  footprints <- season_footprint_of(footprint, runs, intervals, sensors,
                                    sources, screening)
  runs <- footprints$runs
  footprints <- footprints$accumulator
  sens <- NULL
  if (!is.null(uncertainty)) {
    # The inputs' shares of every run's C/Q, before the runs: a run
    # stopped by mc_share needs them to know when its Monte Carlo error is
    # small enough.
    per_run <- run_sensitivities(runs, intervals, uncertainty, sensors,
                                 sources, sensitivity_n, seed)
    if (!is.null(mc_share)) runs <- with_run_targets(runs, per_run, stopping,
                                                     uncertainty, intervals)
    of_run <- vapply(runs, `[[`, 1, "interval")
    sens <- lapply(split(per_run, factor(of_run, unique(of_run))),
                   interval_sensitivities)
  }
  pieces <- vapply(runs, function(run) length(run_pieces(run)), 1)
  progress <- progressr::progressor(steps = sum(pieces))
  interval_of <- vapply(runs, `[[`, 1, "interval")
  store <- results_store(results, sensors, sources,
                         c(stopping, if (!is.null(reuse)) list(
                           tolerance = unclass(reuse$tolerance))))
  rows <- list()
  todo <- unique(interval_of)
  for (i in todo) {
    stored <- store$get(i, runs[interval_of == i])
    if (is.null(stored)) next
    rows[[length(rows) + 1]] <- stored
    progress(amount = sum(pieces[interval_of == i]))
    todo <- setdiff(todo, i)
  }
  if (!is.null(footprints) && length(todo) < length(unique(interval_of))) {
    warning("footprint: the season footprint holds the ", length(todo),
            " interval(s) run in this call, not the ",
            length(unique(interval_of)) - length(todo), " read back from ",
            results, " (the results keep C/Q, not grids)", call. = FALSE)
  }
  failed <- function(batch) function(e) {
    if (inherits(e, "FutureInterruptError")) resignal_interrupt()
    stop_input("a worker failed while running interval(s) ",
               paste(vapply(unique(batch), function(i) interval_label(intervals, i), ""),
                     collapse = ", "), ": ", conditionMessage(e),
               if (!is.null(results)) paste0(
                 ". The intervals finished before are saved in ", results,
                 ": run the same call again to continue"))
  }
  ran <- if (is.null(reuse)) {
    run_direct(runs[interval_of %in% todo], stopping, sensors, sources,
               progress, store, failed, footprints)
  } else {
    run_reusing(runs[interval_of %in% todo], reuse, seed, stopping,
                sensors, sources, progress, store, failed, footprints)
  }
  rows <- add_estimates(do.call(rbind, c(rows, ran$rows)), intervals)
  out <- rbind(rows, skipped_rows(which(!is.na(skipped)), sensors, sources))
  out <- out[order(out$interval, match(out$sensor, names(sensors)),
                   match(out$source, names(sources))), ]
  joint <- joint_estimates(out, names(sources), sens, uncertainty, intervals)
  shares <- attr(joint, "shares")
  out <- cbind(out, joint)
  if (!is.null(sens)) {
    out$Q_se_total <- pair_total_errors(out, sens, uncertainty, intervals)
  }
  out <- add_flags(out, intervals, sensors, sources, screening)
  out$skipped <- skipped[out$interval]
  out$flagged <- out$flagged | !is.na(out$skipped)
  if (!is.null(intervals[["start"]])) {
    out <- cbind(interval = out$interval,
                 start = intervals[["start"]][out$interval], out[-1])
  }
  rownames(out) <- NULL
  attr(out, "settings") <- list(
    n = n, engine = engine, seed = seed, integrator = integrator,
    form = sort(unique(vapply(runs, `[[`, "", "form"))),
    estimator = sort(unique(vapply(runs, `[[`, "", "estimator"))),
    version = package_version_text())
  attr(out, "catalogues") <- ran$catalogues
  if (!is.null(sens)) {
    # The budget of each joint estimate, rows as the table's.
    attr(out, "budget") <- cbind(out[c("interval", "sensor", "source")],
                                 as.data.frame(shares))
  }
  if (!is.null(footprints)) attr(out, "footprints") <- footprints$result(out)
  class(out) <- c("quorvane_campaign", "data.frame")
  out
})

#' @export
print.quorvane_campaign <- function(x, ...) {
  s <- attr(x, "settings")
  cat(sprintf("Campaign: %d intervals, %d sensors, %d sources; %s trajectories per run (%s engine)\n",
              length(unique(x$interval)), length(unique(x$sensor)),
              length(unique(x$source)), format(s$n), s$engine))
  cols <- intersect(c("interval", "start", "sensor", "source", "CQ", "CQ_se",
                      "Q", "Q_se", "Q_joint", "Q_joint_se", "Q_joint_se_total",
                      "budget", "flagged"), names(x))
  print(utils::head(as.data.frame(x)[cols], 10), digits = 3, row.names = FALSE)
  if (nrow(x) > 10) cat(sprintf("  ... %d more rows\n", nrow(x) - 10))
  used <- attr(x, "catalogues")
  if (!is.null(used)) {
    cat(sprintf(paste0("Catalogues: %d built, %d extended, %d reused as stored; ",
                       "%d runs served by them\n"),
                used[["built"]], used[["extended"]], used[["reused"]],
                used[["runs"]]))
  }
  invisible(x)
}

# The season's mean of interval estimates q with standard errors se: each
# weighted by its inverse variance, with the standard error that follows
# from them. A plain mean of estimates whose errors differ gives the
# noisy intervals (a plume's edge, few touchdowns) the weight of the
# good ones, and its error from theirs. Where an error is not a positive
# number, the plain mean and the root sum of squares over m.
season_mean <- function(q, se) {
  m <- length(q)
  if (m == 0) return(c(mean = NA_real_, se = NA_real_))
  if (all(is.finite(se) & se > 0)) {
    w <- 1 / se^2
    return(c(mean = sum(w * q) / sum(w), se = 1 / sqrt(sum(w))))
  }
  c(mean = mean(q), se = sqrt(sum(se^2)) / m)
}

#' Summary of a campaign
#'
#' Per source: the number of intervals with a joint estimate; their mean
#' over the unflagged intervals, each weighted by the inverse square of its
#' standard error (`Q_joint_se`: the Monte Carlo error of C/Q and the
#' concentrations' and background's errors where the table gives them),
#' with the standard error that follows from those errors (taken as
#' independent) and, beside it, the one from the spread between the
#' intervals (their standard deviation over the square root of their
#' number, which also holds what the errors leave out); the spread itself,
#' the share of flagged intervals among those that ran and the number of
#' intervals skipped (not run: missing or invalid inputs, outside the
#' model's domain, or screened out by `skip_flagged`). Where an interval's
#' error is not a positive number, the mean is the plain one.
#'
#' @param object A result of [campaign()].
#' @param ... Not used.
#' @return A data frame, one row per source: `source`, `intervals`,
#'   `estimated`, `mean_Q`, `mean_Q_se`, `mean_Q_se_between`,
#'   `sd_between`, `flagged_share`, `skipped`.
#' @export
summary.quorvane_campaign <- function(object, ...) {
  rows <- lapply(unique(object$source), function(src) {
    r <- object[object$source == src & !duplicated(
      paste(object$interval, object$source)), , drop = FALSE]
    use <- !r$flagged & is.finite(r$Q_joint)
    m <- sum(use)
    ran <- if (is.null(r$skipped)) rep(TRUE, nrow(r)) else is.na(r$skipped)
    q <- r$Q_joint[use]
    # Weighted by the total errors where the campaign has them.
    se <- if (!is.null(r$Q_joint_se_total)) r$Q_joint_se_total[use] else r$Q_joint_se[use]
    mean <- season_mean(q, se)
    data.frame(source = src, intervals = nrow(r), estimated = m,
               mean_Q = mean[["mean"]], mean_Q_se = mean[["se"]],
               mean_Q_se_between = if (m > 1) stats::sd(q) / sqrt(m) else NA_real_,
               sd_between = if (m > 1) stats::sd(q) else NA_real_,
               flagged_share = if (any(ran)) mean(r$flagged[ran]) else NA_real_,
               skipped = sum(!ran), stringsAsFactors = FALSE)
  })
  structure(do.call(rbind, rows), class = c("summary.quorvane_campaign",
                                             "data.frame"))
}

#' @export
print.summary.quorvane_campaign <- function(x, ...) {
  cat("Joint emission estimates per source (mean over unflagged intervals,",
      "weighted by their errors):\n")
  print(as.data.frame(x), digits = 3, row.names = FALSE)
  invisible(x)
}
