# The numerical domain of the steps: inputs the discrete steps can
# integrate, and a run that ends in reasonable time. Checked at the R
# boundary, before anything is drawn; the compiled routines keep their
# contract and apply their formulas to whatever arrives.
#
# Per step, each routine maps small departures of (u, v, w) from the mean
# state (U(z), 0, 0) linearly: v_new = lambda_v v, and (u, w) by a 2 x 2
# matrix (the relaxation toward the mean, the coupling through the u-w
# covariance and the mean shear). Read from the routine's own step at
# heights from just above z0 to the top of the layer the trajectories
# cross within the fetch (see Quorvane_stepLinearisations), the
# eigenvalues must have a modulus below 1 (else the velocities grow
# without bound), a real part not below 0 (else a departure changes
# sign every step: the step has outrun the Lagrangian time scale, and the
# catalogue no longer follows the turbulence), and must let a departure
# relax within the steps a trajectory may take. A trajectory may take at
# most a million steps to the fetch. For the Euler steps
# lambda_v = 1 - step_fraction sigma_w(z)^2 / sigma_v^2, so sv_ustar must
# exceed sqrt(step_fraction) sigma_w(z) / ustar; the (u, w) factors come
# close to 1 - step_fraction sigma_w^2 / lambda_min, with lambda_min the
# smaller eigenvalue of the u-w covariance matrix, which vanishes as
# su_ustar * sw_ustar approaches 1; a small C0 lengthens the step until
# the shear term alone breaks the bound; in unstable air sigma_w(z) grows
# as (1 - 3 z/L)^(1/3), which sets the smallest |L| for the layer.

# The largest number of steps a trajectory may be expected to take.
domain_max_steps <- 1e6

# The heights checked: the release height and a geometric grid from just
# above z0 to the top of the layer the trajectories cross within the fetch
# (a tenth of the fetch, as a plume's depth grows more slowly than its
# length; the release height at least); in unstable air, a second grid
# from there up to the height an updraft lifts them to (updraft_height()):
# there a plume's depth can outgrow its length. U is the mean wind at the
# release height. The attribute "lifted" marks the heights only an updraft
# reaches.
domain_heights <- function(p, U = NULL) {
  ceiling <- module_facts()$domainTop * 0.999
  top <- min(ceiling, max(p$height, p$fetch / 10))
  low <- min(p$height, 1.5 * p$z0)
  lifted <- min(ceiling, updraft_height(p, U))
  base <- sort(unique(c(p$height, exp(seq(log(low), log(top), length.out = 12)))))
  above <- if (lifted > top) exp(seq(log(top), log(lifted), length.out = 12))[-1]
  above <- above[above > max(base)]
  structure(c(base, above), lifted = rep(c(FALSE, TRUE), c(length(base), length(above))))
}

# In unstable air, the height to which an updraft of two standard
# deviations of w lifts a trajectory while the mean wind at the release
# height U carries it across the fetch (time T = fetch / U). Far above |L|,
# sigma_w grows as sw_ustar ustar (-3 z / L)^(1/3) = a z^(1/3), so
# dz/dt = 2 a z^(1/3) gives z = ((4/3) a T)^(3/2). In very unstable air
# this reaches hundreds of metres within a fetch of tens: the steps must
# hold up there, or the trajectories that climb run away. 0 in stable
# air or without U.
updraft_height <- function(p, U) {
  if (is.null(U) || !isTRUE(U > 0) || !(1 / p$L < 0)) return(0)
  a <- p$sw_ustar * p$ustar * (3 / abs(p$L))^(1 / 3)
  ((4 / 3) * a * (p$fetch / U))^(3 / 2)
}

# The routine's step linearised at the heights: a list of z, U, dt,
# the v factor and the (u, w) block's two eigenvalues (complex).
step_factors <- function(p, routine, heights = domain_heights(p)) {
  lifted <- attr(heights, "lifted")
  heights <- as.vector(heights)
  m <- module_step_linearisations(routine, module_scalars(p), heights)
  # Columns: U, dt, J11 J12 J13 J21 J22 J23 J31 J32 J33.
  a <- m[, 3]; b <- m[, 5]; c <- m[, 9]; d <- m[, 11]
  half_trace <- (a + d) / 2
  root <- sqrt(as.complex(half_trace^2 - (a * d - b * c)))
  list(z = heights, U = m[, 1], dt = m[, 2], v = m[, 7],
       uw1 = half_trace + root, uw2 = half_trace - root,
       lifted = if (is.null(lifted)) rep(FALSE, length(heights)) else lifted)
}

# Whether factors lie outside the domain: a modulus of 1 or more (growth),
# a negative real part (overshoot), or a factor so close to 1 that a
# departure would outlast the steps a trajectory may take (a velocity
# that never relaxes: a trajectory released downwind at such a speed
# would never reach the fetch). The factors come from central
# differences, good to about 1e-9.
factor_outside <- function(l) {
  l <- as.complex(l)
  tol <- 1e-9
  !(is.finite(Re(l)) & is.finite(Im(l)) & Mod(l) < 1 - 1 / domain_max_steps &
      Re(l) > -tol)
}

# Of factors outside, those outside only because they relax too slowly
# (none grows or overshoots).
factor_slow <- function(l) {
  l <- as.complex(l)
  factor_outside(l) & is.finite(Mod(l)) & Mod(l) < 1 + 1e-9 & Re(l) > 0
}

# Steps a departure takes to relax to 1/e under a factor of this modulus.
relaxation_steps <- function(l) -1 / log(Mod(as.complex(l)))

# Whether factors grow a departure: a modulus of 1 or more (or not a
# number). A trajectory whose steps do runs away.
factor_grows <- function(l) {
  l <- as.complex(l)
  !(is.finite(Re(l)) & is.finite(Im(l)) & Mod(l) < 1)
}

# The rule of a height: every rule of factor_outside() at the heights the
# trajectories cross within the fetch; growth alone at those only an
# updraft reaches (a trajectory that climbs there must not run away; that
# it overshoots or relaxes slowly for the few steps it spends there does
# not spoil the catalogue).
factor_rule <- function(lifted) if (isTRUE(lifted)) factor_grows else factor_outside

# Which heights' factors lie outside the domain, by their rules.
outside_rows <- function(f) {
  lifted <- if (is.null(f$lifted)) rep(FALSE, length(f$z)) else f$lifted
  vapply(seq_along(f$z), function(i) {
    rule <- factor_rule(lifted[i])
    any(rule(f$v[i]), rule(f$uw1[i]), rule(f$uw2[i]))
  }, TRUE)
}

# Whether every factor keeps the step inside the domain.
factors_inside <- function(f) !any(outside_rows(f))

# Expected steps of one trajectory to the fetch: the fetch over the
# distance one step moves with the mean wind at the release height, times
# 1.5 for the shorter steps trajectories take nearer the ground (the
# engine took 0.6 to 2.7 times the plain ratio on a table of cases; the
# domain test holds it within a factor of three).
domain_step_factor <- 1.5
expected_steps <- function(p, f) {
  at <- match(p$height, f$z)
  domain_step_factor * p$fetch / (f$U[at] * abs(f$dt[at]))
}

# The value of `arg` nearest to its own that brings the inputs back into
# the domain, searched on a log scale from the value to `factor` times it
# (a factor below 1 searches downward) and refined by bisection; NA when
# none is found there.
domain_bound <- function(p, routine, arg, factor) {
  ok <- function(x) {
    q <- p
    q[[arg]] <- x
    tryCatch(is.null(domain_problem(q, routine, explain = FALSE)),
             error = function(e) FALSE)
  }
  from <- p[[arg]]
  tries <- from * factor^(seq_len(24) / 24)
  first <- Position(ok, tries)
  if (is.na(first)) return(NA_real_)
  to <- tries[first]
  if (first > 1) from <- tries[first - 1]
  for (i in 1:30) {
    mid <- sign(from) * sqrt(from * to)
    if (ok(mid)) to <- mid else from <- mid
  }
  signif(to, 3)
}

# Why the inputs of a run lie outside the steps' domain, or NULL. p holds
# touchdowns()'s arguments (height, ustar, L, z0, the ratios, kappa, C0,
# step_fraction, fetch); routine is the one they run with.
# With explain = FALSE the reason is only TRUE (for searching bounds).
domain_problem <- function(p, routine, explain = TRUE) {
  domain_assessment(p, routine, explain)$problem
}

# The same with the expected steps of a trajectory when inside:
# list(problem, steps).
domain_assessment <- function(p, routine, explain = TRUE) {
  outside <- function(why) list(problem = why, steps = NA_real_)
  s <- tryCatch(release_statistics(p, routine), error = function(e) NULL)
  if (is.null(s) || !all(is.finite(unlist(s))) ||
      !all(unlist(s[c("sigmaU2", "sigmaV2", "sigmaW2")]) > 0)) {
    if (!explain) return(outside(TRUE))
    return(outside(paste0(
      "the velocity statistics at the release height are not finite ",
      "positive numbers for these inputs (ustar = ", format(p$ustar),
      ", su_ustar = ", format(p$su_ustar), ", sv_ustar = ", format(p$sv_ustar),
      ", sw_ustar = ", format(p$sw_ustar), ", L = ", format(p$L), "): their ",
      "squares overflow or vanish")))
  }
  f <- tryCatch(step_factors(p, routine, domain_heights(p, s$U)),
                error = function(e) NULL)
  if (is.null(f) || !factors_inside(f)) {
    return(outside(if (explain) relaxation_problem(p, routine, f) else TRUE))
  }
  steps <- expected_steps(p, f)
  if (!is.finite(steps) || steps > domain_max_steps) {
    return(outside(if (explain) steps_problem(p, f, steps) else TRUE))
  }
  list(problem = NULL, steps = steps)
}

# How far each input in `args` lies from its usual value: the log of its
# ratio to its default (the model's, or touchdowns()'s fetch); for L, how
# far |L| lies below ten release heights (a large |L| is not odd).
input_oddness <- function(p, args) {
  usual <- c(model_defaults, fetch = formals(touchdowns)$fetch)
  vapply(args, function(a) {
    if (a == "L") return(max(0, log(10 * p$height / abs(p$L))))
    abs(log(p[[a]] / usual[[a]]))
  }, 1)
}

# "<input> must be at least/at most <bound> (it is <value>)"; L's bound
# is on its size.
bound_phrase <- function(p, a, bound) {
  if (a == "L") {
    return(paste0("L must be at least ", format(abs(bound)),
                  " m in size (it is ", format(p$L), ")"))
  }
  paste0(a, " must be ", if (bound > p[[a]]) "at least " else "at most ",
         format(bound), if (a == "fetch") " m", " (it is ", format(p[[a]]), ")")
}

# The message for a trajectory expected to take too many steps: the
# steps grow as C0 / step_fraction and with the fetch, so each one's
# bound follows by proportion; the input farthest from its usual value
# is named, with the step fraction's bound where it is one
# touchdowns() takes.
steps_problem <- function(p, f, steps) {
  scale <- domain_max_steps / steps
  bounds <- c(C0 = p$C0 * scale, step_fraction = p$step_fraction / scale,
              fetch = p$fetch * scale)
  oddness <- input_oddness(p, names(bounds))
  if (bounds[["step_fraction"]] > 1) oddness <- oddness[names(oddness) != "step_fraction"]
  pick <- names(which.max(oddness))
  bound_text <- function(a) bound_phrase(p, a, signif(bounds[[a]], 3))
  paste0("a trajectory would take about ", format(steps, digits = 2),
         " steps to reach the fetch (", format(p$fetch), " m) with a time ",
         "step of ", format(abs(f$dt[match(p$height, f$z)]), digits = 3),
         " s at the release height, more than the ", format(domain_max_steps),
         " a trajectory may take: with the other inputs as given, ",
         bound_text(pick),
         if (pick != "step_fraction" && bounds[["step_fraction"]] <= 1)
           paste0(", or ", bound_text("step_fraction")))
}

# The message for factors outside the domain: where and how far, and the
# input that would need the smallest change to bring the run back, with
# its bound (and the step fraction's, which shortens every step).
relaxation_problem <- function(p, routine, f) {
  where <- ""
  if (!is.null(f)) {
    row <- which(outside_rows(f))[1]
    rule <- factor_rule(f$lifted[row])
    which_v <- rule(f$v[row])
    l <- if (which_v) f$v[row] else
      if (rule(f$uw1[row])) f$uw1[row] else f$uw2[row]
    shown <- if (is.complex(l) && Im(l) != 0) {
      paste0("a factor of modulus ", format(Mod(l), digits = 3))
    } else paste0("the factor ", format(Re(l), digits = 3))
    where <- paste0(": per step it relaxes ", if (which_v) "v" else "(u, w)",
                    " by ", shown, " at ", format(f$z[row], digits = 3), " m",
                    if (factor_slow(l)) {
                      paste0(", so a departure would ",
                             if (Mod(l) >= 1) "never relax" else paste0(
                               "last about ", format(relaxation_steps(l), digits = 2),
                               " steps"),
                             ", more than the ", format(domain_max_steps),
                             " steps a trajectory may take")
                    } else if (isTRUE(f$lifted[row])) {
                      paste0(", a height an updraft lifts trajectories to ",
                             "within the fetch, and a factor of modulus 1 or ",
                             "more there makes them run away")
                    } else {
                      paste0(", and a factor must lie in [0, 1) (below 0 a ",
                             "velocity overshoots its mean every step, below ",
                             "-1 it grows without bound)")
                    })
  }
  # The input to name is the one farthest from its usual value (the
  # default; for L, an |L| below ten release heights), among those whose
  # change alone would do; the step fraction, which shortens every step,
  # is always given too.
  # Each searched in the direction that helps the kind of failure: a
  # factor that does not relax wants the other way.
  slow <- !is.null(f) && any(factor_slow(c(f$v, f$uw1, f$uw2)[!rep(f$lifted, 3)]))
  candidates <- if (slow) {
    list(sv_ustar = 1e-4, su_ustar = 1e-4, sw_ustar = 1e4, C0 = 1e-6,
         step_fraction = 1e300)
  } else {
    list(sv_ustar = 1e4, su_ustar = 1e4, sw_ustar = 1e-4, C0 = 1e6,
         step_fraction = 1e-8)
  }
  if (1 / p$L < 0) candidates$L <- 1e8
  oddness <- input_oddness(p, names(candidates))
  bounds <- rep(NA_real_, length(candidates))
  names(bounds) <- names(candidates)
  for (a in names(sort(oddness, decreasing = TRUE))) {
    bounds[[a]] <- domain_bound(p, routine, a, candidates[[a]])
    if (!is.na(bounds[[a]]) && a != "step_fraction") break
  }
  if (is.na(bounds[["step_fraction"]])) {
    bounds[["step_fraction"]] <- domain_bound(p, routine, "step_fraction",
                                              candidates$step_fraction)
  }
  found <- names(bounds)[!is.na(bounds)]
  pick <- found[which.max(oddness[found])]
  bound_text <- function(a) bound_phrase(p, a, bounds[[a]])
  if (!is.na(bounds[["step_fraction"]]) && bounds[["step_fraction"]] > 1) {
    bounds[["step_fraction"]] <- NA   # beyond what touchdowns() takes
    found <- setdiff(found, "step_fraction")
    pick <- found[which.max(oddness[found])]
  }
  fixes <- c(if (length(pick)) bound_text(pick),
             if (!identical(pick, "step_fraction") &&
                 !is.na(bounds[["step_fraction"]])) bound_text("step_fraction"))
  paste0("the steps of ", routine, " cannot integrate these inputs", where,
         if (length(fixes)) paste0(". With the other inputs as given, ",
                                   paste(fixes, collapse = ", or ")),
         if (!is.null(f) && 1 / p$L < 0 && identical(pick, "L"))
           paste0(" (in unstable air sigma_w grows with height as ",
                  "(1 - 3 z/L)^(1/3), and the steps with it)"))
}

# Refuses a run outside the domain, naming the inputs and the bound;
# returns the expected steps of one of its trajectories.
check_domain <- function(p, routine) {
  a <- domain_assessment(p, routine)
  if (!is.null(a$problem)) stop_input(a$problem)
  invisible(a$steps)
}

# Seconds a step takes on one thread, about (the exact engine, scalar
# closures, on this project's workstation; the vector form is faster).
seconds_per_step <- c(euler = 1e-7, rk4 = 3.5e-7)

# Says, before a run starts, how long it will take when that is over an
# hour: n trajectories of `per_trajectory` steps each (as check_domain()
# expects them), on `threads` threads.
announce_long_run <- function(p, per_trajectory, threads = 1) {
  steps <- p$n * per_trajectory
  hours <- steps * seconds_per_step[[p$integrator]] / threads / 3600
  if (hours > 1) {
    message("touchdowns(): about ", format(steps, digits = 2), " steps (",
            format(steps / p$n, digits = 2), " per trajectory), roughly ",
            format(hours, digits = 2), " h on ", threads, " thread",
            if (threads > 1) "s", "; Ctrl-C stops it")
  }
  invisible(hours)
}
