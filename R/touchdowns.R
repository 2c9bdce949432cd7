# touchdowns(): one run of either engine, and the catalogue class.

#' Touchdown catalogue of one measurement interval
#'
#' Releases `n` backward trajectories from a sensor at `height` and returns
#' every crossing of the roughness height `z0`. Release velocities are drawn
#' from the model's own Gaussian at the release height (mean wind, velocity
#' variances and the u-w covariance `-ustar^2` of the compiled closure; see
#' [flow_statistics()]). The stable routine is used for `1/L >= 0`, the
#' unstable one for `1/L < 0`.
#'
#' @section The model and what the defaults imply:
#' Monin-Obukhov similarity with the velocity statistics of Thomson's
#' (1987) well-mixed model. Stable and neutral air (`1/L >= 0`): mean wind
#' `U(z) = ustar/kappa (ln(z/z0) + 4.8 (z - z0)/L)` (coefficient 4.8),
#' dissipation `eps = ustar^3/(kappa z) (1 + 5 z/L)` (coefficient 5, not
#' 4.8), and sigma_u, sigma_v, sigma_w the ratios times `ustar` at every
#' height. Unstable air: `phiM = (1 - 16 z/L)^(-1/4)` (Businger-Dyer),
#' `sigma_w = sw_ustar ustar (1 - 3 z/L)^(1/3)`, and
#' `eps = ustar^3/(kappa z) (sw^4 (1 - 3 z/L) + (1 - 3 z/L)^(-1/3)) /
#' ((sw^4 + 1) (1 - 6 z/L)^(1/4))`. The u-w covariance is `-ustar^2`.
#'
#' Far from the source the model diffuses like K-theory with the
#' diffusivity `K = 2 (sigma_w^4 + ustar^4) / (C0 eps)`, which includes the
#' u-w covariance: with the defaults (`C0 = 3.1`, `sw_ustar = 1.25`) in
#' neutral air `K = 2.22 kappa ustar z`, a turbulent Schmidt number
#' (kappa ustar z / K) of about 0.45. The often quoted 0.64 belongs to
#' `sigma_w^2 T_L` alone with `T_L = 0.5 z / sigma_w`, not to this model.
#' A larger `C0` shortens the Lagrangian time scale `2 sigma_w^2 / (C0
#' eps)` and lowers K in proportion: the Schmidt number grows as `C0`.
#'
#' @section Engines:
#' Both engines integrate the same model with the same code (closures,
#' steps, touchdown rules, step loop); they differ in where the random
#' numbers come from and how the trajectories are run.
#'
#' * `engine = "threads"` (the default) runs the trajectories on `threads`
#'   threads. Every trajectory draws its release velocities and its steps
#'   from its own
#'   random stream (xoshiro256++ with Ziggurat normals), which depends on
#'   `seed` and the trajectory's index alone, so the catalogue is the same,
#'   bit for bit, for any number of threads; it is not the exact engine's
#'   catalogue, but a statistically equivalent one. With `seed` given the
#'   call leaves R's generator untouched; without it, the seed is drawn
#'   from R's generator, so [set.seed()] still makes the run reproducible.
#'   Its speed is roughly ten times the exact engine's on eight cores.
#' * `engine = "exact"` draws from R's generator, in a fixed
#'   order, on one thread: reproducible from [set.seed()], and bit for bit
#'   the same catalogue as any other implementation that follows that
#'   order. The trajectories run in consecutive slices of a fraction of a
#'   second, so that Ctrl-C (or Esc) stops a long run promptly. Slicing
#'   changes nothing in the result: every trajectory starts with a fresh
#'   block of deviates, so the catalogue and R's generator state afterwards
#'   are those of one uninterrupted call. A run that does not finish
#'   (interrupted, or failing) leaves R's generator as it was before the
#'   call, so the same call after `set.seed()` gives what it would have
#'   given in a fresh session.
#'   Ask for it to reproduce or compare with R's stream.
#'
#'   On processors with AVX2 (and a C library with vector functions: glibc
#'   on x86-64), the threaded engine evaluates the closures eight
#'   trajectories at a time (`vector = TRUE`, the default): 1.5 to 3.5
#'   times as fast, most for the unstable Runge-Kutta routine. Its log, atan
#'   and cube root round differently from the scalar functions in the last
#'   bits, so its catalogue is not the scalar form's bit for bit (it
#'   follows the same trajectories to within rounding, and is still the
#'   same for any number of threads); the form used is kept in the inputs
#'   as `form`. `vector = FALSE` (or `options(Quorvane.vector = FALSE)`)
#'   keeps one trajectory at a time, for identical results across
#'   processors that differ in AVX2.
#'
#' @section Lateral spread:
#' Nothing in the model but the lateral velocity v itself and the lateral
#' position y reads v, and each step maps (v, y) linearly. Given the rest
#' of its path, a trajectory's y is therefore Gaussian about its release
#' point, and the threaded engine follows its variance exactly, step by
#' step through every touchdown and reflection: each touchdown gets the
#' standard deviation `syOut` of its y. [concentration_per_emission()]
#' then counts a touchdown by the probability that its cross-wind
#' position lies inside a source rather than by its sampled y, with far
#' less noise at a plume's edge. `lateral = "both"` (the default) keeps the
#' sampled y as well: the same trajectories and the same five columns as
#' `"sampled"` (bit for bit), for some ten percent more time per step.
#' `"spread"` does not integrate v at all (two random numbers a step
#' instead of three: about as fast as `"sampled"`, other trajectories),
#' and its `yOut` is `NA`: a catalogue for C/Q and maps by the lateral
#' estimate only. `"sampled"` is what the exact engine gives.
#'
#' @section Inputs the steps can integrate:
#' Before anything is drawn, the inputs are checked against what the
#' discrete steps can integrate: per step, each routine relaxes the
#' velocities' departures from the mean by factors that must lie in
#' [0, 1) at every height from z0 to a tenth of the fetch (read from the
#' routine's own step; below 0 a velocity overshoots its mean every step,
#' below -1 it grows without bound), a departure must relax within the
#' steps a trajectory may take, and a trajectory may be expected to take
#' at most a million steps to reach the fetch. In unstable air the check
#' goes on up to the height an updraft of two standard deviations of w
#' lifts a trajectory while the mean wind carries it across the fetch
#' (sigma_w grows with height there, so in very unstable air that is
#' hundreds of metres): there no factor may grow a departure. A small
#' `sv_ustar`, `su_ustar * sw_ustar` close to 1, a very small |L| in
#' unstable air, a tiny or huge `C0` or an extreme `step_fraction` are
#' refused with the bound of the input that is off; a run that would take
#' hours says so before it starts. A step that crosses the fetch before it
#' reaches the ground records no touchdown: no touchdown lies beyond the
#' fetch. Both engines also end a trajectory whose lateral or vertical
#' velocity reaches 100 times the largest standard deviation of v and w
#' the flow has below 1000 m, or that lies more than 10 fetches (at least
#' 1000 m) downwind of its release: it has run away from the model (its
#' steps left their domain). Its touchdowns up to then are kept, the step
#' that ran away records none, and the catalogue's attribute
#' `"ran_away"` counts such trajectories (with a warning); inputs that
#' pass the check above give none.
#'
#' @param height Release (sensor) height above ground, m.
#' @param ustar Friction velocity, m/s.
#' @param L Obukhov length, m; `Inf` for neutral stratification.
#' @param z0 Roughness length, m.
#' @param su_ustar,sv_ustar,sw_ustar Standard deviations of u, v and w over
#'   `ustar` (for w the neutral value in unstable air).
#' @param n Number of trajectories.
#' @param kappa von Karman constant.
#' @param C0 Kolmogorov constant of the Lagrangian structure function.
#' @param step_fraction Time step as a fraction of the Lagrangian time scale.
#' @param fetch Upwind distance at which trajectories end, m.
#' @param integrator `"rk4"` (fourth-order Runge-Kutta) or `"euler"`.
#' @param progress Show a progress bar with the time left.
#' @param engine `"threads"` (own streams, all cores; the default) or
#'   `"exact"` (R's generator, one thread); see Engines.
#' @param seed For `engine = "threads"`: the seed of the trajectories'
#'   streams, a whole number from 0 to 2^53 - 1. By default one is drawn
#'   from R's generator (so [set.seed()] still makes the run reproducible).
#' @param threads For `engine = "threads"`: the number of threads; by
#'   default `getOption("Quorvane.threads")` or else
#'   [parallelly::availableCores()]. It never changes the result.
#' @param vector For `engine = "threads"`: use the vector form of the
#'   closures where the processor has one (see Engines); by default
#'   `getOption("Quorvane.vector", TRUE)`.
#' @param lateral For `engine = "threads"`: `"both"` (the default),
#'   `"spread"` or `"sampled"`; see Lateral spread. The exact engine gives
#'   `"sampled"`.
#' @return A `quorvane_touchdowns` data frame with one row per touchdown:
#'   `Traj_IDOut` (0-based trajectory index), `TimeOut` (s, negative),
#'   `xOut`, `yOut` (m, wind-aligned: x along the mean wind, so touchdowns
#'   lie at negative x), `wTDOut` (vertical velocity, m/s) and, unless
#'   `lateral = "sampled"`, `syOut` (m, the standard deviation of y given
#'   the rest of the path); the inputs (with the engine and, for the
#'   threaded engine, the seed, the closures' `form`, `"vector"` or
#'   `"scalar"`, and `lateral`) are kept in the attribute `"inputs"`, the
#'   routine in `"routine"`.
#' @examples
#' set.seed(1)
#' td <- touchdowns(height = 2, ustar = 0.35, L = -40, z0 = 0.03, n = 2000,
#'                  fetch = 100)
#' td
#' summary(td)
#' # The threaded engine: the same result on any number of threads.
#' a <- touchdowns(2, 0.35, -40, 0.03, n = 2000, fetch = 100, seed = 7,
#'                 threads = 1)
#' b <- touchdowns(2, 0.35, -40, 0.03, n = 2000, fetch = 100, seed = 7,
#'                 threads = 2)
#' identical(a, b)
#' @export
touchdowns <- function(
    height, ustar, L, z0, su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25,
    n = 50000, kappa = 0.4, C0 = 3.1, step_fraction = 0.025, fetch = 500, integrator = c("rk4", "euler"),
    progress = FALSE, engine = c("threads", "exact"), seed = NULL,
    threads = NULL, vector = NULL, lateral = NULL) {
  integrator <- match_choice(integrator)
  engine <- match_choice(engine)
  lateral <- check_lateral(lateral, engine)
  check_flag(progress, "progress")
  # The run's inputs, n and engine, as the arguments give them.
  p <- mget(setdiff(touchdown_input_names, c("seed", "form", "lateral")),
            envir = environment())
  check_run_inputs(p)
  steps <- check_domain(p, run_routine(p))
  if (engine == "exact" && (!is.null(seed) || !is.null(threads) || !is.null(vector))) {
    stop_input("seed, threads and vector are for engine = \"threads\": the exact ",
               "engine draws from R's generator (use set.seed()) on one thread")
  }
  if (!is.null(seed)) check_seed(seed)
  threads <- if (is.null(threads)) default_threads() else
    check_count(threads, "threads")
  if (is.null(vector)) vector <- getOption("Quorvane.vector", TRUE)
  check_flag(vector, "vector")
  if (engine == "threads" && is.null(seed)) seed <- draw_seed()
  run <- new_run(p, n, engine_settings(engine, vector = vector,
                                       lateral = lateral),
                 seed = if (is.null(seed)) NA_real_ else seed)
  announce_long_run(p, steps, if (engine == "threads") threads else 1)
  catalogue <- with_progress_bar(progress, n, function(step) {
    draw_run(run, 0, n, threads, if (isTRUE(progress)) step)
  })
  td <- run_touchdowns(catalogue, run)
  away <- attr(td, "ran_away")
  if (!is.null(away)) {
    warning("touchdowns(): ", away, " of ", format(n), " trajectories ran away ",
            "from the model (a velocity or a position beyond what the flow ",
            "allows: their steps left the numerical domain) and were ended ",
            "there, their touchdowns up to then kept (attribute \"ran_away\"): ",
            "these inputs are at the edge of what the steps can integrate",
            call. = FALSE)
  }
  td
}

# touchdowns()'s lateral: "both" for the threaded engine by default; the
# exact engine samples v and y only.
check_lateral <- function(lateral, engine) {
  if (is.null(lateral)) return(if (engine == "threads") "both" else "sampled")
  if (!is.character(lateral) || length(lateral) != 1 ||
      !lateral %in% lateral_modes$mode) {
    stop_input("lateral must be one of ",
               paste0("\"", lateral_modes$mode, "\"", collapse = ", "),
               ", not ", show_value(lateral))
  }
  if (engine == "exact" && lateral != "sampled") {
    stop_input("lateral = \"", lateral, "\" is for engine = \"threads\": the ",
               "exact engine samples v and y as its routines fix them")
  }
  lateral
}

# Threads of the threaded engine when the caller names none.
default_threads <- function() {
  getOption("Quorvane.threads", parallelly::availableCores())
}

# f(step) with step(m) advancing a progress bar over total by m, or doing
# nothing when no bar is shown.
with_progress_bar <- function(show, total, f) {
  if (!isTRUE(show)) return(f(function(m) NULL))
  progressr::with_progress({
    bar <- progressr::progressor(steps = total)
    f(function(m) bar(amount = m))
  }, handlers = progressr::handler_cli(
    format = paste("{cli::pb_bar} {cli::pb_percent}",
                   "| {cli::pb_current}/{cli::pb_total} trajectories",
                   "| {cli::pb_eta_str}"),
    enable = TRUE),
  enable = TRUE)
}

new_touchdowns <- function(catalogue, p, routine) {
  # The columns as a data frame without as.data.frame()'s checks: they are
  # the engines' own, named and of one length (this is made for every
  # catalogue a campaign sums, a dozen per run with its sensitivities).
  columns <- names(catalogue)
  td <- unclass(catalogue)[columns]
  attributes(td) <- list(names = columns,
                         row.names = .set_row_names(length(td[[1]])))
  p$engine <- if (is.null(p$engine)) "exact" else p$engine
  p$seed <- if (is.null(p$seed)) NA_real_ else p$seed
  p$form <- if (is.null(p$form)) NA_character_ else p$form
  p$lateral <- if (is.null(p$lateral)) "sampled" else p$lateral
  attr(td, "inputs") <- p[touchdown_input_names]
  attr(td, "routine") <- routine
  class(td) <- c("quorvane_touchdowns", "data.frame")
  td
}

check_catalogue <- function(td) {
  if (!inherits(td, "quorvane_touchdowns")) {
    stop_input("td must be a touchdown catalogue from touchdowns(), not ",
               show_value(td))
  }
  p <- attr(td, "inputs")
  if (is.null(p) || is.null(p$n)) {
    stop_input("td has lost the inputs of its run (attribute \"inputs\"): ",
               "use the catalogue as touchdowns() returned it")
  }
  # The catalogue's columns, each numbers of one length.
  cols <- module_facts()$columns
  lost <- setdiff(cols, names(td))
  if (length(lost)) {
    stop_input("td has lost its column(s) ", paste(lost, collapse = ", "),
               ": use the catalogue as touchdowns() returned it")
  }
  kind <- vapply(cols, function(nm) !is.numeric(td[[nm]]), TRUE)
  if (any(kind)) {
    nm <- cols[kind][1]
    stop_input("td$", nm, " must be numbers, not ", class(td[[nm]])[1],
               ": use the catalogue as touchdowns() returned it")
  }
  if (length(unique(lengths(unclass(td)[cols]))) != 1) {
    stop_input("td's columns ", paste(cols, collapse = ", "),
               " must have one length: use the catalogue as touchdowns() returned it")
  }
  id <- td[["Traj_IDOut"]]
  if (is.null(id) || is.unsorted(id) || any(id < 0 | id >= p$n)) {
    stop_input("td is not the catalogue of one run of ", format(p$n),
               " trajectories: its trajectory indices are out of order or ",
               "range (were catalogues combined?)")
  }
  invisible(td)
}

# Combining catalogues would count their trajectories as those of one run
# of n and so change C/Q: refused.
#' @export
rbind.quorvane_touchdowns <- function(..., deparse.level = 1) {
  stop_input("touchdown catalogues cannot be combined with rbind(): each is ",
             "one run of its own n trajectories, and C/Q divides by that n. ",
             "Run one catalogue with the total n instead")
}

# Selecting rows keeps a catalogue (C/Q over a subset of its touchdowns,
# with the run's n); anything else gives a plain data frame.
#' @export
`[.quorvane_touchdowns` <- function(x, i, j, ...) {
  out <- NextMethod()
  if (is.data.frame(out) && identical(names(out), names(x))) {
    attr(out, "inputs") <- attr(x, "inputs")
    attr(out, "routine") <- attr(x, "routine")
    class(out) <- class(x)
  } else if (is.data.frame(out)) {
    class(out) <- "data.frame"
    attr(out, "inputs") <- NULL
    attr(out, "routine") <- NULL
  }
  out
}

#' @export
print.quorvane_touchdowns <- function(x, ...) {
  p <- attr(x, "inputs")
  cat(sprintf("Touchdown catalogue: %d touchdowns of %d trajectories (%s, %s engine%s%s%s)\n",
              nrow(x), p$n, attr(x, "routine"), p$engine,
              if (is.na(p$seed)) "" else paste0(", seed ", format(p$seed)),
              if (is.null(p$form) || is.na(p$form)) "" else
                paste0(", ", p$form, " form"),
              if (is.null(p$lateral) || p$lateral == "sampled") "" else
                paste0(", lateral ", p$lateral)))
  cat(sprintf("  release %g m, ustar %g m/s, L %g m, z0 %g m, fetch %g m\n",
              p$height, p$ustar, p$L, p$z0, p$fetch))
  if (nrow(x) > 0) {
    print(utils::head(as.data.frame(x), 6), ...)
    if (nrow(x) > 6) cat("  ...\n")
  }
  invisible(x)
}

#' @export
summary.quorvane_touchdowns <- function(object, ...) {
  p <- attr(object, "inputs")
  structure(list(inputs = p, routine = attr(object, "routine"),
                 touchdowns = nrow(object),
                 trajectories_touching = length(unique(object$Traj_IDOut)),
                 columns = summary(as.data.frame(object)[, -1], ...)),
            class = "summary.quorvane_touchdowns")
}

#' @export
print.summary.quorvane_touchdowns <- function(x, ...) {
  p <- x$inputs
  cat(sprintf("%s run: %d trajectories from %g m (ustar %g m/s, L %g m, z0 %g m)\n",
              x$routine, p$n, p$height, p$ustar, p$L, p$z0))
  cat(sprintf("%d touchdowns from %d trajectories (%.1f%%) within %g m upwind\n",
              x$touchdowns, x$trajectories_touching,
              100 * x$trajectories_touching / p$n, p$fetch))
  print(x$columns, ...)
  invisible(x)
}
