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
  groups <- group_cells(cells)
  units <- lapply(groups, function(g) {
    r <- g$members
    list(cell = g$cell, runs = runs[r],
         fetch = max(vapply(runs[r], function(run) run$inputs$fetch, 1)))
  })
  share <- thread_share()
  done <- map_tasks(units, function(unit) {
    threads <- worker_threads(share)
    out <- unit_sensitivities(unit, n, sensors, sources, threads)
    progress()
    out
  })
  out <- vector("list", length(runs))
  for (u in seq_along(units)) out[groups[[u]]$members] <- done[[u]]
  out
}

# One cell's catalogues and what they give each of its runs.
unit_sensitivities <- function(unit, n, sensors, sources, threads) {
  cell <- unit$cell
  run_of <- function(args) {
    inputs <- c(args, fetch = unit$fetch)
    routine <- tryCatch(run_routine(inputs), error = function(e) NULL)
    if (is.null(routine) || !is.null(domain_problem(inputs, routine, FALSE))) {
      return(NULL)
    }
    cell_run(cell, inputs, n, run_settings(estimator = "lateral"))
  }
  # The base and its perturbations (those the steps can integrate), drawn
  # in one call.
  planned <- c(list(base = run_of(cell$args)),
               lapply(stats::setNames(perturbations, perturbations), function(k) {
                 run_of(perturbed_inputs(cell$args, cell$unc, k))
               }))
  drawn <- Filter(Negate(is.null), planned)
  columns <- draw_threaded_runs(lapply(drawn, function(run) {
    list(run = run, first = 0, m = n)
  }), threads)
  catalogues <- lapply(planned, function(run) NULL)
  catalogues[names(drawn)] <- Map(function(run, cols) list(run = run, columns = cols),
                                  drawn, columns)
  base <- catalogues$base
  perturbed <- catalogues[perturbations]
  if (is.null(base)) return(lapply(unit$runs, function(r) NULL))
  lapply(unit$runs, function(r) {
    # Each trajectory's contribution to every sensor's and source's C/Q:
    # the perturbed catalogues' trajectories are the base's, with the
    # same random numbers, so their differences are paired.
    td_of <- function(got) {
      run_touchdowns(scale_catalogue(got$columns, 1, r$inputs$fetch), got$run, n)
    }
    edges <- wind_edges(sources, r$wind_direction)
    sums_of <- function(got) {
      if (is.null(got)) return(NULL)
      trajectory_sums(td_of(got), sensors, sources, r$wind_direction, edges)
    }
    td0 <- td_of(base)
    s0 <- trajectory_sums(td0, sensors, sources, r$wind_direction, edges)
    shape <- function(m) matrix(m, length(sensors), length(sources),
                                dimnames = list(names(sensors), names(sources)))
    out <- list(base = shape(colSums(s0)))
    add <- function(k, sk) {
      # An input the steps cannot integrate one error away: that side
      # is left out (NA).
      if (is.null(sk)) {
        out[[k]] <<- shape(NA_real_)
        out[[paste0("var:", k)]] <<- shape(0)
        return(invisible())
      }
      out[[k]] <<- shape(colSums(sk))
      out[[paste0("var:", k)]] <<- shape(n * apply(sk - s0, c(2, 3), stats::var))
    }
    for (k in perturbations) add(k, sums_of(perturbed[[k]]))
    for (w in seq_along(wind_nodes)) {
      add(paste0("wind", w), trajectory_sums(td0, sensors, sources, r$wind_direction +
                                               wind_nodes[w] * cell$unc$wind_direction))
    }
    structure(out, steps = perturbation_steps(cell$args, cell$unc))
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

# Each trajectory's contribution to C/Q of every sensor (the parts released
# at the catalogue's height) and source, by the lateral estimator: an
# array of trajectories by sensors by sources.
trajectory_sums <- function(td, sensors, sources, wind_direction,
                            edges = wind_edges(sources, wind_direction)) {
  n <- attr(td, "inputs")$n
  h <- attr(td, "inputs")$height
  out <- array(0, c(n, length(sensors), length(sources)))
  weight <- touchdown_weight(td)
  ax <- wind_axes(wind_direction)
  for (i in seq_along(sensors)) {
    for (part in sensor_parts(sensors[[i]])) {
      if (!same_height(part$height, h)) next
      for (j in seq_along(sources)) {
        got <- lateral_contributions(td, weight, part$sensor, sources[[j]], ax,
                                     edges[[j]])
        k <- got$trajectory + 1L
        out[k, i, j] <- out[k, i, j] + part$share * got$sk
      }
    }
  }
  out
}

# Every source's edges in the axes of a wind direction (source_edges()):
# the same for every catalogue summed at that direction.
wind_edges <- function(sources, wind_direction) {
  ax <- wind_axes(wind_direction)
  lapply(sources, function(bnd) source_edges(bnd, ax))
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
  for (r in seq_along(runs)) {
    s <- per_run[[r]]
    if (is.null(s)) next
    unc <- interval_uncertainty(uncertainty, intervals, runs[[r]]$interval)
    inputs <- Reduce(`+`, lapply(log_shares(s, unc), function(m) m^2))
    runs[[r]]$target <- pmax(sqrt(share / (1 - share) * inputs), stopping$target)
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
