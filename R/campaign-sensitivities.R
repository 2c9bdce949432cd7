# Campaign stage: the sensitivities. Each run's C/Q under every
# perturbation of its inputs (input_uncertainty()), from catalogues shared
# by cells of similar conditions.

# The sensitivities of the plan's runs, or NULL where the plan has no
# uncertainty: per run (run_sensitivities()) and summed per interval (a
# list named by the interval's row). Made before the runs: a run stopped
# by mc_share needs them to know when its Monte Carlo error is small
# enough.
stage_sensitivities <- function(plan) {
  if (is.null(plan$uncertainty)) return(NULL)
  of_run <- vapply(plan$runs, `[[`, 1, "interval")
  store <- plan$sensitivity_store
  errors_of <- function(i) interval_uncertainty(plan$uncertainty$errors, plan$intervals, i)
  # Those of the results directory read back; a run's sensitivities do not
  # depend on which runs share its cell, so the others are made alone.
  per_run <- vector("list", length(plan$runs))
  todo <- rep(TRUE, length(plan$runs))
  for (i in unique(of_run)) {
    mine <- of_run == i
    got <- store$get(i, plan$runs[mine], errors_of(i))
    if (is.list(got) && length(got) == sum(mine)) {
      per_run[mine] <- got
      todo[mine] <- FALSE
    }
  }
  if (any(todo)) {
    per_run[todo] <- run_sensitivities(plan$runs[todo], plan$intervals,
                                       plan$uncertainty$errors, plan$sensors,
                                       plan$sources, plan$uncertainty$n, plan$seed)
    for (i in unique(of_run[todo])) {
      mine <- of_run == i
      store$put(i, plan$runs[mine], per_run[mine], errors_of(i))
    }
  }
  list(per_run = per_run,
       per_interval = lapply(split(per_run, factor(of_run, unique(of_run))),
                             interval_sensitivities))
}

# The cells the sensitivities share: far coarser than a campaign's reuse,
# since C/Q's response to an input (its ratio, not its value) changes
# slowly with the conditions; each run's own geometry is applied to them.
sensitivity_tolerance <- function() {
  catalogue_tolerance(zL = 0.05, zL_relative = 0.25, z0 = 0.25, sigma = 0.2)
}

# C/Q of every run under each perturbation of its inputs, with the
# run's own sensors, sources, wind direction and fetch. Runs whose
# conditions fall in one cell (and whose intervals state the same
# uncertainties) share the cell's catalogues: its base, released at u* =
# 1 m/s at the cell's centre, and one per perturbation with the same seed,
# so that their differences carry little Monte Carlo noise; the wind
# direction's perturbations turn the base. C/Q's ratios do not depend on
# u*. Returns per run a named list of sensors-by-sources matrices of C/Q
# at u* = 1: "base", the perturbations, the wind direction's nodes
# ("wind1" ...), and the Monte Carlo variance of each one's difference
# from the base ("var:<name>").
run_sensitivities <- function(runs, intervals, unc, sensors, sources, n, seed,
                              progress = function(...) NULL) {
  units <- sensitivity_units(runs, intervals, unc, seed)
  # Cells drawn together in batches: one call of the threads over all of
  # a batch's catalogues, so that threads left idle by one cell's last
  # trajectories take the next cell's; a worker's batches one after
  # another, each drawn while R sums the one before.
  share <- thread_share()
  batches <- split(units, ceiling(seq_along(units) / sensitivity_batch()))
  per_task <- if (on_scheduler()) 1 else {
    max(1, ceiling(length(batches) / (2 * future::nbrOfWorkers())))
  }
  tasks <- unname(split(batches, ceiling(seq_along(batches) / per_task)))
  done <- map_tasks(tasks, function(task) {
    threads <- worker_threads(share)
    out <- batches_sensitivities(task, n, sensors, sources, threads)
    for (u in seq_along(out)) progress()
    out
  })
  done <- unlist(done, recursive = FALSE, use.names = FALSE)
  out <- vector("list", length(runs))
  for (u in seq_along(units)) out[units[[u]]$members] <- done[[u]]
  out
}

# The cells of runs' sensitivities: a list per cell of the cell, its runs
# (and their indices, members) and the largest fetch among them.
sensitivity_units <- function(runs, intervals, unc, seed) {
  tol <- sensitivity_tolerance()
  cells <- lapply(runs, function(run) {
    u <- interval_uncertainty(unc, intervals, run$interval)
    cell <- catalogue_cell(run$inputs, tol, seed,
                           if (is.na(run$form)) threads_form(run$routine) else run$form,
                           "spread")
    cell$key <- paste0(cell$key, "_unc", paste(format(unlist(random_errors(u)), digits = 15),
                                               collapse = "-"))
    cell$unc <- u
    cell
  })
  lapply(group_cells(cells), function(g) {
    r <- g$members
    list(cell = g$cell, runs = runs[r], members = r,
         fetch = max(vapply(runs[r], function(run) run$inputs$fetch, 1)))
  })
}

# Cells a batch of the sensitivities draws in one call.
sensitivity_batch <- function() 8L

# The catalogues of batches of cells (units of run_sensitivities()) and
# what they give each of their runs: a list per cell of its runs'
# sensitivities. Each batch is drawn in the background while R plans the
# next one and sums the one before.
batches_sensitivities <- function(batches, n, sensors, sources, threads) {
  plan_batch <- function(units) {
    planned <- lapply(units, unit_catalogues, n = n)
    drawn <- lapply(planned, function(p) Filter(Negate(is.null), p))
    pieces <- lapply(unlist(drawn, recursive = FALSE), function(run) {
      list(run = run, first = 0, m = n)
    })
    list(units = units, planned = planned, drawn = drawn, pieces = pieces)
  }
  start <- function(b) if (length(b$pieces)) start_threaded_runs(b$pieces, threads)
  out <- vector("list", length(batches))
  current <- plan_batch(batches[[1]])
  started <- start(current)
  on.exit(if (!is.null(started)) threads_batch_stop(started))
  for (k in seq_along(batches)) {
    following <- if (k < length(batches)) plan_batch(batches[[k + 1]])
    columns <- if (is.null(started)) list() else threads_batch_wait(started)
    started <- if (!is.null(following)) start(following)
    out[[k]] <- batch_sensitivities(current, columns, n, sensors, sources, threads)
    current <- following
  }
  unlist(out, recursive = FALSE)
}

# What a planned batch's catalogues (their columns as drawn) give each
# of its cells' runs.
batch_sensitivities <- function(b, columns, n, sensors, sources, threads) {
  of_unit <- rep(seq_along(b$units), lengths(b$drawn))
  lapply(seq_along(b$units), function(u) {
    catalogues <- lapply(b$planned[[u]], function(run) NULL)
    catalogues[names(b$drawn[[u]])] <- Map(function(run, cols) {
      list(run = run, columns = cols)
    }, b$drawn[[u]], columns[of_unit == u])
    unit_sensitivities(b$units[[u]], catalogues, n, sensors, sources, threads)
  })
}

# The runs of a cell's catalogues: the base and its perturbations (NULL
# where the steps cannot integrate one).
unit_catalogues <- function(unit, n) {
  cell <- unit$cell
  run_of <- function(args) {
    inputs <- c(args, fetch = unit$fetch)
    routine <- tryCatch(run_routine(inputs), error = function(e) NULL)
    if (is.null(routine) || !is.null(domain_problem(inputs, routine, FALSE))) {
      return(NULL)
    }
    cell_run(cell, inputs, n, run_settings(estimator = "lateral"))
  }
  c(list(base = run_of(cell$args)),
    lapply(stats::setNames(perturbations, perturbations), function(k) {
      run_of(perturbed_inputs(cell$args, cell$unc, k))
    }))
}

# What one cell's catalogues (list(run, columns) by unit_catalogues()'s
# names, NULL where not drawn) give each of its runs.
unit_sensitivities <- function(unit, catalogues, n, sensors, sources, threads) {
  cell <- unit$cell
  if (is.null(catalogues$base)) return(lapply(unit$runs, function(r) NULL))
  # Each run's sums, in compiled code for all runs of the cell at once:
  # every trajectory's contribution to each sensor's and source's C/Q
  # under the base, each perturbation and the base turned to the wind
  # direction's nodes; the perturbed catalogues' trajectories are the
  # base's, with the same random numbers, so their differences are
  # paired. Each run has its own fetch, sensors' paths and sources' edges
  # in the axes of its wind direction.
  height <- catalogues$base$run$inputs$height
  turns <- c(0, wind_nodes * cell$unc$wind_direction)
  # With deposition, the base catalogue reweighted at the deposition
  # velocity's perturbations: more entries of the same columns.
  depositing <- !is.null(cell$unc$deposition) &&
    any(vapply(unit$runs, function(r) !is.null(r$deposition), TRUE))
  if (depositing) {
    for (k in deposition_perturbations) catalogues[k] <- list(catalogues$base)
  }
  geometry <- lapply(unit$runs, function(r) {
    g <- list(fetch = r$inputs$fetch,
              directions = direction_geometry(r$wind_direction + turns, sensors, sources, height))
    if (depositing) g <- c(g, sensitivity_uptake(r, catalogues, cell$unc))
    g
  })
  got <- module_sensitivity_sums(lapply(catalogues, function(k) k$columns), geometry,
                                 n, length(sensors), threads)
  shape <- function(m) matrix(m, length(sensors), length(sources),
                              dimnames = list(names(sensors), names(sources)))
  named <- c(names(catalogues), paste0("wind", seq_along(wind_nodes)))
  steps <- perturbation_steps(cell$args, cell$unc)
  lapply(got, function(g) {
    out <- list(base = shape(g$sum[[1]]))
    for (k in seq_along(named)[-1]) {
      # An input the steps cannot integrate one error away: that side
      # is left out (NA).
      drawn <- !is.null(g$sum[[k]])
      out[[named[k]]] <- shape(if (drawn) g$sum[[k]] else NA_real_)
      out[[paste0("var:", named[k])]] <- shape(if (drawn) g$var[[k]] else 0)
    }
    structure(out, steps = steps)
  })
}

# The perturbations of a deposition velocity: its random error either way
# (relative), and the season's shared factor of the canopy resistance
# either way.
deposition_perturbations <- c("deposition+", "deposition-", "canopy+", "canopy-")

# The ground's uptake under each of a cell's catalogues (unit_catalogues()'s
# names and deposition_perturbations; list(run, columns), NULL where not
# drawn) for run r, as the compiled sums take it: sigma_w at the ground of
# each catalogue's inputs (at u* = 1, the catalogues' scale) and the
# reflection probability at the run's u* and deposition velocity, or at
# the deposition velocity's own perturbations (a canopy resistance moved by
# the shared factor, or a deposition velocity given as such divided by
# it). A run without deposition takes up nothing.
sensitivity_uptake <- function(r, catalogues, unc) {
  dep <- r$deposition
  factor <- if (is.null(unc$systematic) || is.na(unc$systematic["canopy"])) 1 else
    unc$systematic[["canopy"]]
  kinds <- names(catalogues)
  sigma_w <- vapply(kinds, function(k) {
    cat <- catalogues[[k]]
    if (is.null(cat)) 1 else ground_sigma_w(cat$run$inputs)
  }, 1, USE.NAMES = FALSE)
  reflection <- vapply(seq_along(kinds), function(j) {
    if (is.null(dep)) return(1)
    vd <- switch(kinds[j],
                 "deposition+" = dep$vd * (1 + unc$deposition),
                 "deposition-" = dep$vd * max(0, 1 - unc$deposition),
                 "canopy+" = moved_canopy(dep, factor),
                 "canopy-" = moved_canopy(dep, 1 / factor),
                 dep$vd)
    reflection_probability(vd, sigma_w[j] * r$inputs$ustar)
  }, 1)
  list(reflection = reflection, sigma_w = sigma_w)
}

# A run's deposition velocity with its canopy resistance times f (where it
# came from one; else the velocity over f).
moved_canopy <- function(dep, f) {
  if (is.null(dep$rc)) return(dep$vd / f)
  1 / (dep$rb + dep$rc * f)
}

# The geometry of the lateral sums at wind directions, a list per
# direction: every sensor part released at `height` (a row of its
# sensor's index, its share and its path, part_path()) and every source's
# span in a and edges.
direction_geometry <- function(wind_directions, sensors, sources, height) {
  axes <- lapply(wind_directions, wind_axes)
  parts <- list()
  for (i in seq_along(sensors)) {
    for (part in sensor_parts(sensors[[i]])) {
      if (same_height(part$height, height)) {
        parts[[length(parts) + 1]] <- list(sensor = i, part = part)
      }
    }
  }
  edges <- lapply(sources, source_edges_at, axes = axes)
  lapply(seq_along(axes), function(d) {
    ax <- axes[[d]]
    paths <- lapply(parts, function(p) c(p$sensor, p$part$share, part_path(p$part$sensor, ax)))
    list(parts = matrix(unlist(paths), ncol = 6, byrow = TRUE),
         sources = lapply(seq_along(sources), function(j) {
           list(range = source_span(sources[[j]], ax), edges = edges[[j]][[d]])
         }))
  })
}

# Where each perturbation of perturbed_inputs() puts an input, either
# way, on the scale a cell's offset is measured on: the log of the sigma
# ratios and of z0, 1/L itself.
perturbation_steps <- function(args, unc) {
  inv <- 1 / args$L
  sd <- sqrt((unc$L * abs(inv))^2 + unc$inverse_L^2)
  list(plus = c(su_ustar = log1p(unc$su_ustar), sv_ustar = log1p(unc$sv_ustar),
                sw_ustar = log1p(unc$sw_ustar), stability = sd,
                z0 = log(unc$z0)),
       minus = c(su_ustar = log1p(-unc$su_ustar), sv_ustar = log1p(-unc$sv_ustar),
                 sw_ustar = log1p(-unc$sw_ustar), stability = -sd,
                 z0 = -log(unc$z0)))
}

# An interval's C/Q under each perturbation: the sums over its runs (the
# heights of its sensors and bands).
interval_sensitivities <- function(sens) {
  sens <- Filter(Negate(is.null), sens)
  if (length(sens) == 0) return(NULL)
  Reduce(function(a, b) Map(`+`, a, b), sens)
}

# Runs stopped by the share of Monte Carlo error: each run's target, per
# sensor and source, is the relative standard error of C/Q at which its
# Monte Carlo variance is mc_share of the rate's variance from the inputs
# (the concentrations' errors are not known to a run: the rule errs on the
# side of more trajectories); no lower than target_rse where that is set.
with_run_targets <- function(runs, per_run, plan) {
  stopping <- plan$stopping
  uncertainty <- plan$uncertainty$errors
  intervals <- plan$intervals
  share <- stopping$mc_share
  have <- which(!vapply(per_run, is.null, TRUE))
  if (length(have) == 0) return(runs)
  # All runs at once: the shares are made value by value, so the runs'
  # matrices are laid end to end, each value with its interval's error of
  # u*, and cut apart again.
  s <- per_run[have]
  kinds <- names(s[[1]])
  stacked <- lapply(stats::setNames(kinds, kinds), function(k) {
    unlist(lapply(s, `[[`, k), use.names = FALSE)
  })
  size <- lengths(lapply(s, `[[`, "base"))
  of <- vapply(runs[have], `[[`, 1, "interval")
  ustar <- vapply(unique(of), function(i) {
    interval_uncertainty(uncertainty, intervals, i)$ustar
  }, 1)
  # With deposition, its velocity's error (the campaign's) counts too.
  unc <- list(ustar = rep(ustar[match(of, unique(of))], size),
              deposition = uncertainty$deposition)
  inputs <- Reduce(`+`, lapply(log_shares(stacked, unc), function(m) m^2))
  target <- pmax(sqrt(share / (1 - share) * inputs), stopping$target)
  ends <- cumsum(size)
  for (j in seq_along(have)) {
    base <- s[[j]]$base
    runs[[have[j]]]$target <- structure(target[(ends[j] - size[j] + 1):ends[j]],
                                        dim = dim(base), dimnames = dimnames(base))
  }
  runs
}

# The stopping rule of one run: the campaign's, with the run's own targets
# where it has them.
stopping_of <- function(run, stopping) {
  if (is.null(stopping) || is.null(run$target)) return(stopping)
  stopping$target <- run$target
  stopping
}
