# Field campaigns: many intervals, each split into fixed-size chunks of
# trajectories that run on R's future framework.

#' Screening limits
#'
#' Limits of the screening flags that [campaign()] sets on each interval
#' and sensor-source pair; a flagged row is kept and marked, never dropped.
#'
#' @param min_ustar Friction velocity below which an interval is flagged
#'   (`low_ustar`): weak, intermittent turbulence, m/s.
#' @param min_abs_L Magnitude of the Obukhov length below which an interval
#'   is flagged (`small_L`): strongly stable or unstable conditions where
#'   Monin-Obukhov profiles fail, m.
#' @param min_distance_heights A sensor closer to a source than this many
#'   sensor heights (or inside it) is flagged (`too_close`): the plume has
#'   not grown into the surface layer the model assumes.
#' @return A list of the limits.
#' @export
screening_limits <- function(min_ustar = 0.15, min_abs_L = 2,
                             min_distance_heights = 10) {
  check_number(min_ustar, "min_ustar")
  check_number(min_abs_L, "min_abs_L")
  check_number(min_distance_heights, "min_distance_heights")
  list(min_ustar = min_ustar, min_abs_L = min_abs_L,
       min_distance_heights = min_distance_heights)
}

# Points of a sensor: its location, or points along its path.
sensor_points <- function(sensor, k = 21) {
  if (sensor$type == "point") return(cbind(sensor$x, sensor$y))
  f <- seq(0, 1, length.out = k)
  cbind(sensor$x[1] + f * diff(sensor$x), sensor$y[1] + f * diff(sensor$y))
}

#' Fetch from the geometry
#'
#' The largest upwind distance, along the wind, of any source vertex from
#' any point of the sensors, plus a margin: the fetch that lets every
#' trajectory that could touch down inside a source do so.
#'
#' @param sensors A sensor or a list of sensors.
#' @param sources Source polygons, as accepted by [as_sources()].
#' @param wind_direction Direction the wind blows from, degrees clockwise
#'   from north.
#' @param margin Added to the largest upwind distance, m.
#' @return The fetch, m (at least `margin`).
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

# Shortest distance from any sensor point to a polygon (0 inside it).
distance_to_source <- function(sensor, bnd) {
  sp <- sensor_points(sensor)
  if (any(mgcv::in.out(bnd, sp))) return(0)
  rings <- split(as.data.frame(bnd), cumsum(is.na(bnd[, 1])))
  d <- Inf
  for (r in rings) {
    r <- as.matrix(stats::na.omit(r))
    a <- r; b <- r[c(2:nrow(r), 1), , drop = FALSE]
    for (i in seq_len(nrow(sp))) {
      ab <- b - a
      ap <- cbind(sp[i, 1] - a[, 1], sp[i, 2] - a[, 2])
      len2 <- rowSums(ab^2)
      tt <- pmin(1, pmax(0, rowSums(ap * ab) / ifelse(len2 > 0, len2, 1)))
      d <- min(d, sqrt(rowSums((ap - tt * ab)^2)))
    }
  }
  d
}

check_intervals <- function(intervals) {
  if (!is.data.frame(intervals) || nrow(intervals) == 0) {
    stop_input("intervals must be a data frame with one row per interval")
  }
  need <- c("ustar", "L", "z0", "wind_direction")
  missing <- setdiff(need, names(intervals))
  if (length(missing)) {
    stop_input("intervals lacks the column(s) ", paste(missing, collapse = ", "))
  }
  # Missing sigma ratios take touchdowns()'s defaults.
  defaults <- formals(touchdowns)[c("su_ustar", "sv_ustar", "sw_ustar")]
  for (nm in names(defaults)) {
    if (is.null(intervals[[nm]])) intervals[[nm]] <- defaults[[nm]]
  }
  intervals
}

# Evaluates expr and puts R's generator back as it was: its kind and, if
# there was one, its state.
with_preserved_rng <- function(expr) {
  had_seed <- exists(".Random.seed", envir = globalenv(), inherits = FALSE)
  old_seed <- if (had_seed) get(".Random.seed", envir = globalenv())
  old_kind <- RNGkind()
  on.exit({
    RNGkind(old_kind[1], old_kind[2], old_kind[3])
    if (had_seed) {
      assign(".Random.seed", old_seed, envir = globalenv())
    } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
      rm(".Random.seed", envir = globalenv())
    }
  })
  expr
}

# L'Ecuyer-CMRG streams, one per chunk, all derived from one seed.
chunk_seeds <- function(count, seed) {
  check_number(seed, "seed")
  with_preserved_rng({
    set.seed(seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion")
    s <- get(".Random.seed", envir = globalenv())
    seeds <- vector("list", count)
    for (k in seq_len(count)) {
      seeds[[k]] <- s
      s <- parallel::nextRNGStream(s)
    }
    seeds
  })
}

# The work of one chunk: the catalogue columns of its trajectories, with
# the trajectory index made global (chunk offset), so that a line sensor's
# release points stay evenly spread over all n trajectories.
run_chunk <- function(task) {
  td <- do.call(touchdowns, task$args)
  list(Traj_IDOut = td$Traj_IDOut + task$offset, TimeOut = td$TimeOut,
       xOut = td$xOut, yOut = td$yOut, wTDOut = td$wTDOut)
}

# One catalogue from the chunks of one run.
combine_chunks <- function(chunks, args, n) {
  cols <- lapply(stats::setNames(nm = names(chunks[[1]])), function(nm) {
    unlist(lapply(chunks, `[[`, nm), use.names = FALSE)
  })
  cols$Traj_IDOut <- as.integer(cols$Traj_IDOut)
  p <- args
  p$n <- n
  new_touchdowns(cols, p, module_routine(args$L, args$integrator))
}

concentration_of <- function(intervals, name, i) {
  col <- paste0("C_", name)
  if (is.null(intervals[[col]])) NA_real_ else intervals[[col]][i]
}
background_of <- function(intervals, name, i) {
  own <- intervals[[paste0("C_background_", name)]]
  if (!is.null(own)) return(own[i])
  if (is.null(intervals$C_background)) NA_real_ else intervals$C_background[i]
}

#' Emission estimates for a field campaign
#'
#' Runs every interval of a campaign for every sensor height, splits each
#' run into fixed-size chunks of trajectories and evaluates them through
#' [future.apply::future_lapply()], so the same call runs sequentially, on
#' all cores of a workstation (`future::plan("multisession")`), on a cluster
#' or through an HPC scheduler, as the registered future plan says. Every
#' chunk draws from its own L'Ecuyer-CMRG stream derived from `seed`: the
#' result is the same for any number of workers and any backend. Progress
#' is reported through progressr (wrap the call in
#' [progressr::with_progress()] to see a bar); the module's own progress
#' lines are not shown.
#'
#' @param intervals A data frame, one row per interval, with columns
#'   `ustar` (m/s), `L` (m), `z0` (m) and `wind_direction` (degrees from
#'   north), optionally `su_ustar`, `sv_ustar`, `sw_ustar`, a `fetch` (m),
#'   measured concentrations `C_<sensor name>` and the background
#'   `C_background` (or `C_background_<sensor name>`).
#' @param sensors A sensor or a list of sensors.
#' @param sources Source polygons, as accepted by [as_sources()].
#' @param n Trajectories per interval and sensor height.
#' @param chunk_size Trajectories per chunk.
#' @param fetch Fetch for every interval, m; by default a `fetch` column of
#'   `intervals` or, failing that, [derived_fetch()] of each interval.
#' @param fetch_margin Margin of the derived fetch, m.
#' @param seed Seed of the chunks' random streams.
#' @param integrator,kappa,C0,step_fraction As for [touchdowns()].
#' @param screening Limits of the screening flags, from [screening_limits()].
#' @return A data frame with one row per interval and sensor-source pair:
#'   the interval's index, the sensor and source, the fetch used, the
#'   number of trajectories, `CQ` (s/m), the number of touchdowns inside
#'   the source, the concentrations, `Q` (the emission rate from this pair
#'   alone), `Q_joint` (the least-squares rate of the source from all
#'   sensors of the interval, `NA` where that system is ill-posed) and the
#'   screening flags `low_ustar`, `small_L`, `too_close` and `flagged`.
#' @export
campaign <- function(intervals, sensors, sources, n = 50000,
                     chunk_size = 500, fetch = NULL, fetch_margin = 50,
                     seed = 1, integrator = c("rk4", "euler"), kappa = 0.4,
                     C0 = 3.1, step_fraction = 0.025,
                     screening = screening_limits()) {
  integrator <- match.arg(integrator)
  sensors <- as_sensor_list(sensors)
  sources <- as_sources(sources)
  intervals <- check_intervals(intervals)
  check_count(n, "n")
  check_count(chunk_size, "chunk_size")
  if (!is.null(fetch)) check_positive(fetch, "fetch")

  heights <- unique(vapply(sensors, `[[`, 1, "height"))
  runs <- list()
  for (i in seq_len(nrow(intervals))) {
    iv <- intervals[i, ]
    f <- if (!is.null(fetch)) fetch else if (!is.null(iv$fetch)) iv$fetch else
      derived_fetch(sensors, sources, iv$wind_direction, fetch_margin)
    for (h in heights) {
      args <- list(height = h, ustar = iv$ustar, L = iv$L, z0 = iv$z0,
                   su_ustar = iv$su_ustar, sv_ustar = iv$sv_ustar,
                   sw_ustar = iv$sw_ustar, kappa = kappa, C0 = C0,
                   step_fraction = step_fraction, fetch = f,
                   integrator = integrator)
      # The whole run's inputs are checked here, before any chunk starts.
      check_run_inputs(c(args, n = n))
      runs[[length(runs) + 1]] <- list(interval = i, height = h, args = args)
    }
  }

  sizes <- diff(c(seq(0, n - 1, by = chunk_size), n))
  tasks <- list()
  for (r in seq_along(runs)) {
    for (c in seq_along(sizes)) {
      args <- runs[[r]]$args
      args$n <- sizes[c]
      tasks[[length(tasks) + 1]] <- list(run = r, args = args,
                                         offset = (c - 1) * chunk_size)
    }
  }

  # The chunks' streams come from seed alone: the caller's generator is
  # left as it was.
  progress <- progressr::progressor(steps = length(tasks))
  chunks <- with_preserved_rng(future.apply::future_lapply(tasks, function(task) {
    out <- run_chunk(task)
    progress()
    out
  }, future.seed = chunk_seeds(length(tasks), seed),
  future.packages = "Quorvane", future.scheduling = 2))

  run_of <- vapply(tasks, `[[`, 1, "run")
  rows <- list()
  for (r in seq_along(runs)) {
    run <- runs[[r]]
    iv <- intervals[run$interval, ]
    td <- combine_chunks(chunks[run_of == r], run$args, n)
    here <- sensors[vapply(sensors, `[[`, 1, "height") == run$height]
    cq <- concentration_per_emission(td, here, sources, iv$wind_direction)
    for (s in names(here)) {
      for (src in names(sources)) {
        conc <- concentration_of(intervals, s, run$interval)
        bg <- background_of(intervals, s, run$interval)
        rows[[length(rows) + 1]] <- data.frame(
          interval = run$interval, sensor = s, source = src,
          height = run$height, fetch = run$args$fetch, n = n,
          CQ = cq[s, src], touchdowns = attr(cq, "touchdowns")[s, src],
          C = conc, C_background = bg,
          Q = if (cq[s, src] > 0) (conc - bg) / cq[s, src] else NA_real_,
          stringsAsFactors = FALSE)
      }
    }
  }
  out <- do.call(rbind, rows)
  out <- out[order(out$interval, match(out$sensor, names(sensors)),
                   match(out$source, names(sources))), ]
  out$Q_joint <- joint_estimates(out, names(sources))
  # The geometry is the same in every interval: one distance per pair.
  too_close <- vapply(sources, function(bnd) vapply(sensors, function(s) {
    distance_to_source(s, bnd) < screening$min_distance_heights * s$height
  }, TRUE), logical(length(sensors)))
  too_close <- matrix(too_close, length(sensors),
                      dimnames = list(names(sensors), names(sources)))
  out$too_close <- too_close[cbind(out$sensor, out$source)]
  out$low_ustar <- intervals$ustar[out$interval] < screening$min_ustar
  out$small_L <- abs(intervals$L[out$interval]) < screening$min_abs_L
  out$flagged <- out$low_ustar | out$small_L | out$too_close
  if (!is.null(intervals$start)) {
    out <- cbind(interval = out$interval, start = intervals$start[out$interval],
                 out[-1])
  }
  rownames(out) <- NULL
  out
}

# Least-squares emission rate of every source of an interval from all of
# its sensors; NA where the system is ill-posed or a concentration missing.
joint_estimates <- function(out, source_names) {
  q <- rep(NA_real_, nrow(out))
  for (i in unique(out$interval)) {
    rows <- which(out$interval == i)
    cq <- tapply(out$CQ[rows], list(out$sensor[rows], out$source[rows]), sum)
    cq <- cq[unique(out$sensor[rows]), source_names, drop = FALSE]
    first <- rows[match(rownames(cq), out$sensor[rows])]
    est <- tryCatch(emission_rate(out$C[first], out$C_background[first], cq),
                    error = function(e) NULL)
    if (!is.null(est)) q[rows] <- est[out$source[rows]]
  }
  q
}
