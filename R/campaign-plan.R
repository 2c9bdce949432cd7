# Campaign stage: check and plan. Every argument of campaign() is checked
# here, once, into the plan: the campaign's tables, its grouped settings
# and one run record per interval and sensor height.

# The plan of a campaign: campaign()'s arguments (a named list of them)
# checked, in one place and before anything runs, into the record every
# later stage reads:
#   intervals, sensors, sources  the checked tables
#   n, seed, fetch, fetch_margin the runs' size, seeds and fetch
#   model                        model_settings(): the run inputs of the
#                                call (kappa, C0, step_fraction, integrator)
#   engine                       engine_settings(): the engine, its chunks or
#                                its closures' form and lateral mode (the
#                                mode that serves the estimator)
#   run_settings                 run_settings(): the estimator and whatever
#                                else a run's results depend on
#   stopping                     the stopping rule (NULL: every run to n)
#   reuse                        the catalogue store (NULL: no reuse)
#   uncertainty                  the inputs' errors, sensitivity_n and
#                                mc_share (NULL: no total errors)
#   footprint                    the season footprint's grid (or NULL)
#   screening, skipped           the limits, and why intervals are not run
#   store                        the results directory (results_store())
#   piece_store                  the same for pieces of an interval not
#                                yet joined (interval_keeper())
#   sensitivity_store            the same for the sensitivities, or NULL
#   deposition                   dry_deposition() of the ground (or NULL:
#                                an inert gas); each run's record holds
#                                its interval's velocities
#   runs                         a run record per interval and height
plan_campaign <- function(args) {
  choices <- formals(campaign)
  integrator <- match_choice(args$integrator, eval(choices$integrator),
                             "integrator")
  engine <- match_choice(args$engine, eval(choices$engine), "engine")
  estimator <- campaign_estimator(args$estimator, engine)
  deposition <- as_deposition(args$deposition)
  if (!is.null(deposition)) check_source_deposition(deposition, estimator)
  check_seed(args$seed, largest = .Machine$integer.max)
  geometry <- site_geometry(args$sources, args$sensors)
  sensors <- geometry$sensors
  sources <- geometry$sources
  intervals <- check_intervals(args$intervals)
  upwind <- background_sensor(intervals, sensors, args$background)
  intervals <- upwind$intervals
  sensors <- upwind$sensors
  check_concentration_columns(intervals, sensors)
  deposition <- check_campaign_deposition(deposition, intervals)
  check_count(args$n, "n")
  check_count(args$chunk_size, "chunk_size")
  if (!is.null(args$fetch)) check_positive(args$fetch, "fetch")
  model <- model_settings(utils::modifyList(args, list(integrator = integrator)))
  check_number(args$negligible_cq, "negligible_cq")
  if (args$negligible_cq < 0) {
    stop_input("negligible_cq is a C/Q in s/m, at least 0, not ",
               format(args$negligible_cq))
  }
  check_level(args$level)
  # Runs stop on the Monte Carlo share by default where they can: with
  # the inputs' errors and the threaded engine.
  mc_share <- args$mc_share
  if (isFALSE(args$mc_share_given) &&
      (engine != "threads" || is.null(args$uncertainty) ||
       isFALSE(args$uncertainty))) mc_share <- NULL
  uncertainty <- plan_uncertainty(args$uncertainty, mc_share,
                                  args$sensitivity_n, intervals, model)
  # An inert gas's errors hold nothing of deposition.
  if (!is.null(uncertainty) && is.null(deposition)) {
    uncertainty$errors <- without_deposition(uncertainty$errors)
  }
  stopping <- plan_stopping(args$target_rse, args$pilot, uncertainty$mc_share,
                            args$negligible_cq, args$n, engine)
  reuse <- plan_reuse(args$catalogues, engine)
  check_screening(args$screening)
  check_flag(args$skip_flagged, "skip_flagged")
  skipped <- missing_inputs(intervals)
  if (args$skip_flagged) {
    skipped <- ifelse(is.na(skipped), screened_out(intervals, args$screening),
                      skipped)
  }
  plan <- structure(list(
    intervals = intervals, sensors = sensors, sources = sources,
    origin = geometry$origin, n = args$n, seed = args$seed, fetch = args$fetch,
    fetch_margin = args$fetch_margin, model = model,
    # The threaded engine's closures: the vector form where the processor
    # has one, decided here once for every run.
    engine = engine_settings(engine, args$chunk_size,
                             isTRUE(getOption("Quorvane.vector", TRUE)),
                             lateral = estimator_mode(estimator)),
    run_settings = run_settings(estimator = estimator), deposition = deposition,
    stopping = stopping, reuse = reuse, uncertainty = uncertainty,
    footprint = plan_footprint(args$footprint, sensors, sources),
    screening = args$screening, negligible_cq = args$negligible_cq,
    level = args$level, skipped = skipped, results = args$results),
    class = "quorvane_plan")
  plan$runs <- plan_runs(plan)
  announce_long_campaign(plan$runs, plan$n, plan$engine$engine)
  left_out <- attr(plan$runs, "skipped")
  plan$skipped[as.integer(names(left_out))] <- left_out
  check_fetch_reach(plan)
  settings <- c(stopping, if (!is.null(reuse)) list(tolerance = unclass(reuse$tolerance)))
  plan$store <- results_store(plan$results, sensors, sources, settings)
  plan$piece_store <- results_store(plan$results, sensors, sources, settings,
                                    kind = "pieces")
  if (!is.null(uncertainty)) {
    plan$sensitivity_store <- results_store(
      plan$results, sensors, sources,
      list(n = uncertainty$n, seed = args$seed,
           tolerance = unclass(sensitivity_tolerance())),
      kind = "sensitivities")
  }
  plan
}

# The plan campaign() makes of these arguments, its defaults for the
# others: its stages run on their own (tests, benchmarks).
campaign_plan <- function(...) {
  args <- list(...)
  args$mc_share_given <- "mc_share" %in% names(args)
  defaults <- formals(campaign)
  for (nm in setdiff(names(defaults), names(args))) {
    args[nm] <- list(eval(defaults[[nm]], environment(campaign)))
  }
  plan_campaign(args)
}

# The inputs' errors of a campaign, or NULL: the uncertainty (TRUE for
# input_uncertainty()'s defaults), the trajectories of each sensitivity's
# catalogue and the share of the rates' variance left to Monte Carlo.
# The time step's share of the season's error, where the uncertainty
# leaves it to the model's settings, is the one measured for its
# integrator and step fraction (time_step_bias()).
plan_uncertainty <- function(uncertainty, mc_share, sensitivity_n, intervals,
                             model) {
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
  if (is.null(uncertainty)) return(NULL)
  if (is.na(uncertainty$systematic[["time_step"]])) {
    uncertainty$systematic[["time_step"]] <- time_step_bias(model$integrator,
                                                            model$step_fraction)
  }
  list(errors = uncertainty, n = sensitivity_n, mc_share = mc_share)
}

# The stopping rule of a campaign's runs, or NULL (every run to n).
plan_stopping <- function(target_rse, pilot, mc_share, negligible_cq, n,
                          engine) {
  if (is.null(target_rse) && is.null(pilot) && is.null(mc_share)) return(NULL)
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
  list(target = if (is.null(target_rse)) 0 else target_rse,
       pilot = if (is.null(pilot)) usual else pilot,
       negligible = negligible_cq, mc_share = mc_share)
}

# The catalogue store a campaign reuses, or NULL.
plan_reuse <- function(catalogues, engine) {
  reuse <- catalogues
  if (isTRUE(reuse)) reuse <- catalogue_store()
  if (identical(reuse, FALSE)) reuse <- NULL
  if (is.null(reuse)) return(NULL)
  check_store(reuse)
  if (engine != "threads") {
    stop_input("catalogues need engine = \"threads\": a reused catalogue ",
               "serves any number of its trajectories only when each ",
               "trajectory has its own stream")
  }
  reuse
}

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
  geometry <- site_geometry(sources, sensors)
  sensors <- geometry$sensors
  sources <- geometry$sources
  check_positive(margin, "margin")
  max(0, upwind_distances(sensors, sources, wind_direction)[, "farthest"]) + margin
}

# How far upwind of the sensors each source lies along the wind: per
# source (rows), its nearest and its farthest vertex from any point of the
# sensors, m (negative: downwind of a sensor).
upwind_distances <- function(sensors, sources, wind_direction) {
  ex <- wind_axes(wind_direction)$ex
  points <- do.call(rbind, lapply(sensors, sensor_points, k = 2))
  t(vapply(sources, function(bnd) {
    v <- stats::na.omit(bnd)
    d <- outer(points[, 1], v[, 1], "-") * ex[1] +
      outer(points[, 2], v[, 2], "-") * ex[2]
    c(nearest = min(d), farthest = max(d))
  }, c(nearest = 0, farthest = 0)))
}

# Warns of runs whose given fetch ends before any source begins: no
# trajectory of theirs can touch down in a source, and their C/Q is 0 by
# construction, not by the flow. Names the first such run, its nearest
# source and how far upwind that lies.
check_fetch_reach <- function(plan) {
  if (is.null(plan$fetch) && is.null(plan$intervals[["fetch"]])) return(invisible())
  short <- NULL
  count <- 0
  for (run in plan$runs) {
    up <- upwind_distances(sensors_at(plan$sensors, run$inputs$height),
                           plan$sources, run$wind_direction)
    nearest <- pmax(0, up[, "nearest"])
    if (run$inputs$fetch >= min(nearest)) next
    count <- count + 1
    if (is.null(short)) {
      short <- list(run = run, source = rownames(up)[which.min(nearest)],
                    distance = min(nearest))
    }
  }
  if (count == 0) return(invisible())
  warning("fetch: ", count, " of ", length(plan$runs), " runs end before any ",
          "source begins, so their C/Q is 0 whatever the flow: in interval ",
          interval_label(plan$intervals, short$run$interval), " at ",
          format(short$run$inputs$height), " m the fetch of ",
          format(short$run$inputs$fetch), " m stops short of source '",
          short$source, "', ", format(signif(short$distance, 3)), " m upwind. ",
          "Give a longer fetch, or none (derived_fetch() makes it from the ",
          "geometry)", call. = FALSE)
  invisible()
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

# Says, before a campaign starts, what its runs may take at most (n
# trajectories each, before the stopping rule ends them sooner) where
# that is over an hour on this machine's threads, or more memory than it
# has for one run's catalogue: as touchdowns() says it of one run.
announce_long_campaign <- function(runs, n, engine) {
  steps <- attr(runs, "steps")
  if (length(runs) == 0 || !any(is.finite(steps))) return(invisible())
  integrator <- vapply(runs, function(r) r$inputs$integrator, "")
  threads <- if (identical(engine, "threads")) max(1, default_threads()) else 1
  seconds <- sum(n * steps * seconds_per_step[integrator], na.rm = TRUE) / threads
  if (seconds > 3600) {
    message("campaign(): at most about ", format(sum(n * steps, na.rm = TRUE), digits = 2),
            " steps in ", length(runs), " runs of up to n = ", format(n),
            " trajectories, roughly ", format(seconds / 3600, digits = 2), " h on ",
            threads, " thread", if (threads > 1) "s",
            " (less where the runs' stopping rule ends them sooner); Ctrl-C stops it")
  }
  # A run's catalogue: about 6 numbers a touchdown, a touchdown a few
  # steps near the ground; at least the release velocities (6 numbers a
  # trajectory).
  check_memory(48 * n, paste0("n = ", format(n), " trajectories a run"),
               "give a smaller n (the stopping rule's precision is reached sooner)")
  invisible(seconds)
}

# One run record (new_run()) per interval and sensor height of the plan,
# with the run's own seed and the plan's run settings; every run's inputs
# are checked here, before any trajectory is drawn. An interval whose
# inputs are invalid, or that the steps cannot integrate at some height,
# is left out, the reason in the attribute "skipped" (named by the
# interval's row). rows: those to plan (by default those not skipped).
plan_runs <- function(plan, rows = which(is.na(plan$skipped))) {
  intervals <- plan$intervals
  heights <- sensor_heights(plan$sensors)
  runs <- list()
  skipped <- character()
  steps <- numeric()   # a trajectory's expected steps, per run
  for (i in rows) {
    planned <- length(runs)
    for (h in heights) {
      # A derived fetch comes from the sensors the run serves, never from
      # the others of the call.
      f <- if (!is.null(plan$fetch)) plan$fetch else
        if (!is.null(intervals[["fetch"]])) intervals[["fetch"]][i] else
          derived_fetch(sensors_at(plan$sensors, h), plan$sources,
                        intervals[["wind_direction"]][i], plan$fetch_margin)
      inputs <- interval_inputs(intervals, i, h, f, plan$model)
      problem <- tryCatch({
        check_run_inputs(c(inputs, n = plan$n))
        NULL
      }, error = function(e) paste("invalid inputs:", conditionMessage(e)))
      if (is.null(problem)) {
        assessed <- domain_assessment(inputs, run_routine(inputs))
        outside <- assessed$problem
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
      run <- new_run(inputs, plan$n, plan$engine,
                     seed = identity_seed(plan$seed, identity), interval = i,
                     identity = identity,
                     wind_direction = intervals[["wind_direction"]][i],
                     settings = plan$run_settings)
      # The grid a run adds its footprint to, where the campaign keeps one.
      if (!is.null(plan$footprint)) run$footprint <- plan$footprint
      # The interval's deposition velocities: part of the run's record
      # (and so of its results' key), not of its catalogue's cell.
      if (!is.null(plan$deposition)) {
        run$deposition <- deposition_of_run(plan$deposition, inputs, intervals, i)
      }
      runs[[length(runs) + 1]] <- run
      steps[length(runs)] <- assessed$steps
    }
    length(steps) <- length(runs)
  }
  attr(runs, "skipped") <- skipped
  attr(runs, "steps") <- steps
  runs
}

# An upwind analyser named as the background: its concentrations (and
# their errors) become C_background (and C_background_se), and a sensor of
# its name leaves the sensors.
background_sensor <- function(intervals, sensors, name) {
  if (is.null(name)) return(list(intervals = intervals, sensors = sensors))
  if (!is.character(name) || length(name) != 1 || is.na(name) || !nzchar(name)) {
    stop_input("background must name the upwind analyser (its column C_<name>), ",
               "not ", show_value(name))
  }
  column <- paste0("C_", name)
  if (is.null(intervals[[column]])) {
    stop_input("background = \"", name, "\" needs the intervals' column ", column)
  }
  own <- grep("^C_background", names(intervals), value = TRUE)
  if (length(own)) {
    stop_input("background = \"", name, "\" and the intervals' column(s) ",
               paste(own, collapse = ", "), ": give one background, not both")
  }
  intervals$C_background <- intervals[[column]]
  intervals$C_background_se <- intervals[[paste0(column, "_se")]]
  intervals[[column]] <- NULL
  intervals[[paste0(column, "_se")]] <- NULL
  if (name %in% names(sensors)) {
    sensors <- sensors[names(sensors) != name]
    if (length(sensors) == 0) {
      stop_input("background = \"", name, "\" is the only sensor: no sensor ",
                 "is left to see the plume")
    }
  }
  list(intervals = intervals, sensors = sensors)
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

# campaign()'s estimator: by default the lateral one with the threaded
# engine (whose runs then carry the lateral spread), the indicator with
# the exact engine (which samples y only).
campaign_estimator <- function(estimator, engine) {
  estimator <- check_estimator(estimator, NULL)
  if (is.null(estimator)) {
    return(if (engine == "threads") "lateral" else "indicator")
  }
  if (estimator == "lateral" && engine != "threads") {
    stop_input("estimator = \"lateral\" needs engine = \"threads\": only its ",
               "trajectories follow their lateral spread")
  }
  estimator
}
