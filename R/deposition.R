# Dry deposition between the source and the sensor. A backward trajectory's
# touchdowns, in their order from the sensor, are the ground contacts of
# the gas that reaches the sensor, in reverse: what leaves the ground at a
# touchdown inside a source meets, on its way to the sensor, the ground
# at every earlier touchdown of that trajectory. With a partially
# absorbing ground each contact keeps the reflection probability R of the
# mass, so touchdown k counts with 2/(N |w_k|) times the product of R over
# touchdowns 1 to k - 1.
#
# R is the rule of Wilson, Ferrandino and Thurtell (1989) for a Gaussian
# vertical velocity at the ground: the downward flux of particles is
# C sigma_w / sqrt(2 pi) per unit concentration, of which 1 - R is taken
# up, and the upward flux is R times that; the net flux is vd C when
# R = (1 - A) / (1 + A), A = vd sqrt(pi / 2) / sigma_w, with sigma_w the
# model's own at its ground, z0 (the closure's, as the trajectories see
# it there). See docs/contracts.md.

# The reflection probability of a ground of deposition velocity vd (m/s)
# under a Gaussian w of standard deviation sigma_w (m/s). A ground that
# would take up more than the downward flux carries (A >= 1) takes it all.
reflection_probability <- function(vd, sigma_w) {
  a <- vd * sqrt(pi / 2) / sigma_w
  pmax(0, (1 - a) / (1 + a))
}

# sigma_w at the model's ground (z0) for a run's or a catalogue's inputs,
# from the compiled closure of its regime.
ground_sigma_w <- function(p) {
  p$height <- p$z0
  sqrt(module_velocity_statistics(module_routine(p$L, "euler"),
                                  module_scalars(p))$sigmaW2)
}

#' Dry deposition between the sources and the sensors
#'
#' How the ground takes up a depositing gas (ammonia, say) on its way from
#' a source to a sensor, for [campaign()], [concentration_per_emission()]
#' and [touchdown_survival()]: a deposition velocity of the ground outside
#' the sources, given as a number, one number per interval, a column of
#' the interval table, or made interval by interval from a canopy
#' resistance ([deposition_velocity()]); optionally another inside the
#' sources.
#'
#' A backward trajectory's touchdowns, in their order from the sensor, are
#' where the gas that reaches the sensor met the ground, in reverse: what
#' leaves a source at a touchdown meets the ground at every earlier
#' touchdown of its trajectory. Each contact keeps the fraction
#' R = (1 - A) / (1 + A), A = vd sqrt(pi/2) / sigma_w, of what it carries,
#' sigma_w the model's own at its ground (z0): for the model's Gaussian
#' vertical velocity at the ground this makes the net flux into the ground
#' vd times the concentration there (Wilson, Ferrandino and Thurtell 1989).
#' So of what leaves the ground at touchdown k the share f, the product of
#' R over the touchdowns before it, reaches the sensor, and touchdown k
#' inside a source counts with 2/(N |w|) - (1 - f) sqrt(2 pi) / (N
#' sigma_w): the inert weight less the deposited share, weighted as a
#' surface flux leaves the ground (the touchdowns' velocities are flux
#' weighted, and sqrt(2 pi) / sigma_w is the mean of 2/|w| over them;
#' 2/|w| times f would weight the gas leaving as the fluid's own Gaussian,
#' as from a thin volume source, and against the independent forward
#' model of a surface flux it deposits 5 percent too much at 0.02 m/s 50 m
#' downwind). `vd` is the deposition velocity at
#' the model's ground, referred to the concentration at z0: the transport
#' above z0 is the trajectories' own, so it holds the quasi-laminar and
#' canopy resistances but not the aerodynamic one (see
#' [deposition_velocity()]).
#'
#' A deposition velocity of 0 gives the inert C/Q exactly; C/Q falls as it
#' grows, the more so the farther the sensor and the more stable the air
#' (more contacts between the source and the sensor). The catalogue itself
#' does not depend on it: the same touchdowns serve any deposition.
#'
#' @param vd Deposition velocity of the ground outside the sources, m/s
#'   (at least 0): one number, a vector of one per interval (for
#'   [campaign()]), or the name of a column of the interval table. `NULL`
#'   with `rc` given.
#' @param rc Canopy (surface) resistance of the ground outside the
#'   sources, s/m, instead of `vd`: a number or the name of a column of the
#'   interval table. Each interval's (each catalogue's) deposition velocity
#'   is then [deposition_velocity()] from its own u*, L and z0.
#' @param diffusivity The gas's molecular diffusivity in air, m2/s (with
#'   `rc`; by default ammonia's at 20 degrees C).
#' @param source Deposition velocity inside the sources, m/s, or `NULL`
#'   for the same ground as outside. A touchdown counts as inside when its
#'   sampled position is inside a source (estimator `"indicator"` only:
#'   the lateral estimator does not place touchdowns).
#' @return A `quorvane_deposition` list, for `deposition` of [campaign()],
#'   [concentration_per_emission()] and [touchdown_survival()]. Those take
#'   a plain number (or a column's name) too, as `dry_deposition(vd = )`.
#' @references
#' Wilson, J. D., Ferrandino, F. J. and Thurtell, G. W. (1989) A
#' relationship between deposition velocity and trajectory reflection
#' probability for use in stochastic Lagrangian dispersion models. Agric.
#' For. Meteorol. 47, 139-154.
#' @examples
#' dry_deposition(0.01)
#' dry_deposition(rc = 50)
#' @export
dry_deposition <- function(vd = NULL, rc = NULL, diffusivity = 2.25e-5,
                           source = NULL) {
  if (is.null(vd) == is.null(rc)) {
    stop_input("dry_deposition() takes one of vd (a deposition velocity, m/s) ",
               "and rc (a canopy resistance, s/m)")
  }
  check_deposition_values(vd, "vd", "deposition velocity")
  check_deposition_values(rc, "rc", "canopy resistance")
  check_positive(diffusivity, "diffusivity")
  if (!is.null(source)) {
    check_number(source, "source")
    if (source < 0) stop_input("source is a deposition velocity, at least 0, not ",
                               format(source))
  }
  structure(list(vd = vd, rc = rc, diffusivity = diffusivity, source = source),
            class = "quorvane_deposition")
}

check_deposition_values <- function(x, name, what) {
  if (is.null(x) || (is.character(x) && length(x) == 1 && !is.na(x))) return()
  if (!is.numeric(x) || length(x) == 0 || anyNA(x) || any(!is.finite(x)) ||
      any(x < 0)) {
    stop_input(name, " must be a ", what, " (finite numbers of at least 0, ",
               "or the name of an interval column), not ", show_value(x))
  }
}

#' @export
print.quorvane_deposition <- function(x, ...) {
  cat("Dry deposition:", deposition_text(x), "\n")
  invisible(x)
}

# A deposition in words: its ground's velocity or canopy resistance, and
# the sources' velocity (print(), a campaign's attribute "settings").
deposition_text <- function(x) {
  ground <- if (!is.null(x$vd)) {
    if (is.character(x$vd)) paste0("vd from column ", x$vd) else
      if (length(x$vd) == 1) paste(format(x$vd), "m/s") else
        paste(length(x$vd), "deposition velocities, m/s")
  } else {
    paste0("canopy resistance ", if (is.character(x$rc)) paste("from column", x$rc)
           else paste(format(x$rc), "s/m"), " (diffusivity ", format(x$diffusivity),
           " m2/s)")
  }
  paste0("ground ", ground,
         if (!is.null(x$source)) paste0("; inside the sources ", format(x$source), " m/s"))
}

# A deposition argument as a quorvane_deposition (NULL: none).
as_deposition <- function(x, name = "deposition") {
  if (is.null(x) || inherits(x, "quorvane_deposition")) return(x)
  if (is.numeric(x)) return(dry_deposition(vd = x))
  if (is.character(x) && length(x) == 1 && !is.na(x)) return(dry_deposition(vd = x))
  stop_input(name, " must be a deposition velocity in m/s, the name of an interval ",
             "column of them or dry_deposition(), not ", show_value(x))
}

# What a run (or catalogue) of inputs p needs of a deposition: the
# deposition velocities of the ground and of the sources, m/s. `i` picks
# the interval's value from a vector or a column of `intervals`.
deposition_of_run <- function(dep, p, intervals = NULL, i = 1L) {
  pick <- function(v, name) {
    if (is.character(v)) {
      col <- intervals[[v]]
      if (is.null(col)) {
        stop_input("deposition: the interval table has no column ", v,
                   " (its ", name, ")")
      }
      v <- col
    }
    if (length(v) == 1) return(v[[1]])
    if (length(v) < i) {
      stop_input("deposition: ", name, " has ", length(v), " values, not one per ",
                 "interval")
    }
    v[[i]]
  }
  rc <- if (is.null(dep$vd)) pick(dep$rc, "rc")
  vd <- if (!is.null(dep$vd)) pick(dep$vd, "vd") else {
    deposition_velocity(rc, p$ustar, p$L, p$z0, diffusivity = dep$diffusivity)
  }
  if (!is.numeric(vd) || length(vd) != 1 || !is.finite(vd) || vd < 0) {
    stop_input("deposition: interval ", i, "'s deposition velocity must be a finite ",
               "number of at least 0, not ", show_value(vd))
  }
  # With a canopy resistance, it and the rest of the resistance (the
  # quasi-laminar one), which the season's shared error of the canopy
  # resistance moves apart.
  out <- list(vd = vd, source = dep$source)
  if (!is.null(rc)) {
    out$rc <- rc
    out$rb <- 1 / vd - rc
  }
  out
}

# The deposition a campaign's run carries (deposition_of_run()) checked
# against the intervals, or NULL: one per interval, so that a bad value is
# named before anything runs.
check_campaign_deposition <- function(dep, intervals) {
  dep <- as_deposition(dep)
  if (is.null(dep)) return(NULL)
  for (nm in c("vd", "rc")) {
    v <- dep[[nm]]
    if (is.numeric(v) && length(v) != 1 && length(v) != nrow(intervals)) {
      stop_input("deposition: ", nm, " has ", length(v), " values; give one, or ",
                 "one per interval (", nrow(intervals), ")")
    }
    if (is.character(v)) {
      col <- intervals[[v]]
      if (is.null(col)) stop_input("deposition: the interval table has no column ", v)
      check_deposition_values(col, paste0("intervals$", v),
                              if (nm == "vd") "deposition velocity" else
                                "canopy resistance")
    }
  }
  dep
}

# A catalogue's deposition: one velocity or canopy resistance, not an
# interval column or one per interval, which are a campaign's.
check_catalogue_deposition <- function(dep) {
  if (is.character(dep$vd) || is.character(dep$rc) || length(dep$vd) > 1 ||
      length(dep$rc) > 1) {
    stop_input("deposition for catalogues must be one value, not a column or ",
               "one per interval (those are campaign()'s)")
  }
}

# Each touchdown's surviving fraction: the product of the reflection
# probabilities of the touchdowns before it in its trajectory (the
# catalogue's rows are in trajectory order, each trajectory's touchdowns
# in the order met). r_ground applies outside the sources; r_source,
# with `inside` (which touchdowns lie inside a source), inside them.
survival_fractions <- function(id, r_ground, r_source = NULL, inside = NULL) {
  k <- length(id)
  if (k == 0) return(numeric())
  first <- match(id, id)
  rank <- seq_len(k) - first
  if (is.null(r_source) || is.null(inside) || r_source == r_ground) {
    return(r_ground^rank)
  }
  # The earlier touchdowns inside a source, of each touchdown's trajectory.
  ins <- as.numeric(seq_len(k) %in% inside)
  before <- cumsum(ins) - ins
  within <- before - before[first]
  r_ground^(rank - within) * r_source^within
}

# Each touchdown's weight under deposition (the velocities of
# deposition_of_run()), for a catalogue's inputs; `inside` as for
# survival_fractions(). The inert weight 2/(N |w|) less what deposits on
# the way: (1 - f) sqrt(2 pi) / (N sigma_w), f the touchdown's surviving
# fraction and sigma_w the model's at its ground.
#
# Why not 2/(N |w|) f: a touchdown's velocity is the one its gas leaves
# the ground with, and the touchdowns' velocities are those of the fluid
# crossing z0, flux weighted (|w| times the Gaussian). Weighting each by
# 2/|w| makes the emission's velocities the Gaussian's own, as from a thin
# volume source; a surface flux leaves with the flux-weighted ones, which
# a weight the same for every touchdown (sqrt(2 pi) / sigma_w, the mean of
# 2/|w| over them) gives. For an inert gas the two have one mean (what
# leaves is forgotten within a Lagrangian time scale), but the share that
# deposits is not: slow leavers come back to the ground sooner. Against
# the forward truth (a surface flux, docs/contracts.md) 2/|w| times f
# deposits 1.5 % too much at 0.005 m/s and 5.5 % at 0.02 m/s, 50 m
# downwind; the inert weight less the flux-weighted deposited part has
# the surface flux's mean, is the inert weight itself where nothing
# deposits (f = 1, as at vd = 0), and its deposited part carries little
# noise.
deposited_weight <- function(td, deposition, inside = NULL) {
  p <- attr(td, "inputs")
  f <- surviving_share(td, deposition, inside)
  touchdown_weight(td) - (1 - f) * (sqrt(2 * pi) / (p$n * ground_sigma_w(p)))
}

# Each touchdown's surviving share f under deposition (the velocities of
# deposition_of_run()), by the catalogue's own sigma_w at the ground.
surviving_share <- function(td, deposition, inside = NULL) {
  sw <- ground_sigma_w(attr(td, "inputs"))
  r_ground <- reflection_probability(deposition$vd, sw)
  r_source <- if (!is.null(deposition$source)) {
    reflection_probability(deposition$source, sw)
  }
  survival_fractions(td$Traj_IDOut, r_ground, r_source, inside)
}

#' Each touchdown's share of what reaches the sensor, under deposition
#'
#' The fraction of what leaves the ground at each touchdown of a catalogue
#' that reaches its release point (the sensor) when the ground takes up
#' part of it: the product of the reflection probabilities of the
#' touchdowns before it in its trajectory (see [dry_deposition()]). C/Q of
#' a source with deposition is then the sum over the touchdowns inside it
#' of 2/(N |w|) - (1 - f) sqrt(2 pi) / (N sigma_w), f this share and
#' sigma_w the model's at its ground (z0), as
#' [concentration_per_emission()] makes it with `deposition`: the inert
#' weight less the share deposited, weighted as a surface flux leaves the
#' ground (see [dry_deposition()]).
#'
#' @param td A touchdown catalogue from [touchdowns()].
#' @param deposition A deposition velocity (m/s) or [dry_deposition()] (a
#'   canopy resistance is turned into a velocity by the catalogue's own u*,
#'   L and z0).
#' @param inside With `dry_deposition(source = )`, which touchdowns (row
#'   indices or a logical vector) lie inside a source.
#' @return A vector, one number per touchdown of `td`, between 0 and 1.
#' @examples
#' td <- touchdowns(2, 0.3, 50, 0.02, n = 200, fetch = 60, seed = 1)
#' f <- touchdown_survival(td, 0.01)
#' summary(f)
#' @export
touchdown_survival <- function(td, deposition, inside = NULL) {
  check_catalogue(td)
  dep <- as_deposition(deposition)
  if (is.null(dep)) stop_input("deposition must be given, not NULL")
  if (is.logical(inside)) {
    if (length(inside) != nrow(td) || anyNA(inside)) {
      stop_input("inside must be one TRUE or FALSE per touchdown (", nrow(td),
                 "), or row indices")
    }
    inside <- which(inside)
  }
  if (!is.null(dep$source) && is.null(inside)) {
    stop_input("a deposition velocity inside the sources needs `inside`: which ",
               "touchdowns lie inside one")
  }
  check_catalogue_deposition(dep)
  surviving_share(td, deposition_of_run(dep, attr(td, "inputs")), inside)
}

#' Deposition velocity from a canopy resistance
#'
#' The deposition velocity of a gas to the ground from its canopy
#' (surface) resistance and the flow: vd = 1 / (Ra + Rb + Rc). For the
#' backward model's ground ([dry_deposition()]) the deposition velocity is
#' the one at z0 (`height = NULL`): the trajectories carry the gas down to
#' z0 themselves, so the aerodynamic resistance is 0 and vd = 1 / (Rb +
#' Rc). With `height`, the aerodynamic resistance from `height` down to z0
#' is added too: the deposition velocity referred to the concentration at
#' that height, as field studies report it, which is smaller.
#'
#' The quasi-laminar resistance of the layer next to the surface
#' elements, Rb = 2 / (kappa u*) (Sc / Pr)^(2/3), with Sc the gas's
#' Schmidt number (the kinematic viscosity of air over its diffusivity)
#' and Pr = 0.72 (Wesely and Hicks 1977; Hicks et al. 1987). The
#' aerodynamic resistance Ra = (ln(z / z0) - psi_h(z / L) + psi_h(z0 /
#' L)) / (kappa u*), with Businger-Dyer's psi_h: -5 z / L in stable air and
#' 2 ln((1 + x^2) / 2), x = (1 - 16 z / L)^(1/4), in unstable air (Dyer
#' 1974). Ammonia's diffusivity in air is 1.98e-5 m2/s at 0 degrees C
#' (Massman 1998), about 2.25e-5 m2/s at 20 degrees C. Canopy resistances
#' of ammonia over grass are some tens of s/m (wet, or a canopy far below
#' its compensation point) to a few hundred (dry, or near it): Sutton et
#' al. (1993), Flechard et al. (1999).
#'
#' @param rc Canopy resistance, s/m (at least 0).
#' @param ustar Friction velocity, m/s.
#' @param L Obukhov length, m (Inf for neutral).
#' @param z0 Roughness length, m.
#' @param diffusivity The gas's molecular diffusivity in air, m2/s (by
#'   default ammonia's at 20 degrees C).
#' @param height `NULL` for the deposition velocity at the model's ground
#'   (z0), or a height in m to refer it to.
#' @param viscosity The kinematic viscosity of air, m2/s.
#' @param kappa von Karman's constant.
#' @return The deposition velocity, m/s: a vector as long as the longest
#'   of `rc`, `ustar`, `L` and `z0` (which are recycled).
#' @references
#' Dyer, A. J. (1974) A review of flux-profile relationships.
#' Boundary-Layer Meteorol. 7, 363-372.
#'
#' Flechard, C. R. et al. (1999) Modelling of ammonia exchange over grass.
#' Q. J. R. Meteorol. Soc. 125, 2611-2641.
#'
#' Hicks, B. B. et al. (1987) A preliminary multiple resistance routine
#' for deriving dry deposition velocities from measured quantities. Water
#' Air Soil Pollut. 36, 311-330.
#'
#' Massman, W. J. (1998) A review of the molecular diffusivities of H2O,
#' CO2, CH4, CO, O3, SO2, NH3, N2O, NO and NO2 in air, O2 and N2 near STP.
#' Atmos. Environ. 32, 1111-1127.
#'
#' Sutton, M. A., Fowler, D. and Moncrieff, J. B. (1993) The exchange of
#' atmospheric ammonia with vegetated surfaces. I: Unfertilized
#' vegetation. Q. J. R. Meteorol. Soc. 119, 1023-1045.
#'
#' Wesely, M. L. and Hicks, B. B. (1977) Some factors that affect the
#' deposition rates of sulfur dioxide and similar gases on vegetation. J.
#' Air Pollut. Control Assoc. 27, 1110-1116.
#' @examples
#' # Ammonia over grass at a canopy resistance of 50 s/m, at the model's
#' # ground (z0): no aerodynamic resistance, so the same in any stability
#' deposition_velocity(50, ustar = 0.3, L = c(-20, Inf, 20), z0 = 0.02)
#' # the same referred to 1 m, through the air's stability-dependent
#' # aerodynamic resistance: slower in stable air
#' deposition_velocity(50, ustar = 0.3, L = c(-20, Inf, 20), z0 = 0.02, height = 1)
#' @export
deposition_velocity <- function(rc, ustar, L, z0, diffusivity = 2.25e-5,
                                height = NULL, viscosity = 1.5e-5,
                                kappa = 0.4) {
  for (nm in c("rc", "ustar", "L", "z0")) {
    v <- get(nm)
    if (!is.numeric(v) || length(v) == 0 || anyNA(v)) {
      stop_input(nm, " must be numbers, not ", show_value(v))
    }
  }
  if (any(!is.finite(rc) | rc < 0)) stop_input("rc must be finite and at least 0")
  if (any(!(ustar > 0) | !is.finite(ustar))) stop_input("ustar must be positive")
  if (any(L == 0)) stop_input("L must be a non-zero length in m (Inf for neutral)")
  if (any(!(z0 > 0) | !is.finite(z0))) stop_input("z0 must be positive")
  check_positive(diffusivity, "diffusivity")
  check_positive(viscosity, "viscosity")
  check_positive(kappa, "kappa")
  schmidt <- viscosity / diffusivity
  rb <- 2 / (kappa * ustar) * (schmidt / 0.72)^(2 / 3)
  ra <- 0
  if (!is.null(height)) {
    check_number(height, "height")
    if (any(height <= z0)) stop_input("height must lie above z0, not ", format(height))
    ra <- (log(height / z0) - psi_heat(height / L) + psi_heat(z0 / L)) /
      (kappa * ustar)
  }
  size <- max(length(rc), length(ustar), length(L), length(z0))
  rep_len(1 / (ra + rb + rc), size)
}

# Businger-Dyer's stability function of heat (Dyer 1974) at zeta = z / L.
psi_heat <- function(zeta) {
  x <- (1 - 16 * pmin(zeta, 0))^(1 / 4)
  ifelse(zeta >= 0, -5 * zeta, 2 * log((1 + x^2) / 2))
}
