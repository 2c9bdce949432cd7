# Units: concentrations as mass density or mixing ratio, and emission rates
# per square metre or as the source's total.

# Molar gas constant, J/(mol K).
gas_constant <- 8.314462618

#' Concentrations as mass density
#'
#' Turns concentrations into g/m3, the unit in which [emission_rate()]
#' gives rates in g/m2/s: from a mass density in g/m3, mg/m3 or ug/m3, or
#' from a mixing ratio (ppm or ppb by volume, as from a laser or an
#' analyser) with the gas's molar mass and the air's temperature and
#' pressure (ideal gas).
#'
#' @param x Concentrations.
#' @param unit `"g/m3"`, `"mg/m3"`, `"ug/m3"`, `"ppm"` or `"ppb"`, in any
#'   case and with the usual spellings (`"mg/m^3"`, the micro sign for
#'   `u`, `"ppmv"`, `"ppbv"`).
#' @param molar_mass For mixing ratios: the gas's molar mass, g/mol (CH4
#'   16.04, NH3 17.03, N2O 44.01, CO2 44.01).
#' @param temperature For mixing ratios: air temperature, K; one value or
#'   one per value of `x` (a single `x` is recycled over many temperatures
#'   and pressures, as a background's one value over a day's intervals).
#' @param pressure For mixing ratios: air pressure, Pa (a value below
#'   10000, i.e. in hPa or kPa, is refused); one value or one per value of
#'   `x`.
#' @return The concentrations in g/m3; `NA` where `x`, or the temperature
#'   or pressure of its row, is `NA`.
#' @examples
#' mass_density(1.9, "ppm", molar_mass = 16.04, temperature = 293.15)
#' mass_density(1250, "ug/m3")
#' @export
mass_density <- function(x, unit = c("g/m3", "mg/m3", "ug/m3", "ppm", "ppb"),
                         molar_mass = NULL, temperature = NULL,
                         pressure = 101325) {
  if (!identical(unit, eval(formals(mass_density)$unit))) unit <- unit_spelling(unit)
  unit <- match_choice(unit)
  if (!numbers_or_missing(x)) {
    stop_input("x must be numbers, not ", show_value(x))
  }
  if (any(is.infinite(x) | is.nan(x))) {
    stop_input("x must be finite numbers (NA where missing), not ",
               format(x[is.infinite(x) | is.nan(x)][1]))
  }
  # A concentration below zero is no concentration (an analyser's fault,
  # or a difference given for an absolute value): set aside, said.
  below <- which(x < 0)
  if (length(below)) {
    warning("mass_density(): ", length(below), " value(s) of x below zero (",
            format(x[below[1]]), " at ", below[1], ") set to NA: a concentration ",
            "is not negative", call. = FALSE)
    x[below] <- NA
  }
  scale <- c("g/m3" = 1, "mg/m3" = 1e-3, "ug/m3" = 1e-6)
  if (unit %in% names(scale)) return(new_density(x * scale[[unit]]))
  if (is.null(molar_mass) || is.null(temperature)) {
    stop_input("a mixing ratio (", unit, ") needs the gas's molar_mass (g/mol) ",
               "and the air's temperature (K) to become a mass density")
  }
  check_positive(molar_mass, "molar_mass")
  # A missing temperature or pressure gives NA for its value of x only. A
  # single value of any of x, temperature and pressure serves every value
  # of the others (a background's one concentration over a day's
  # temperatures).
  lengths <- c(x = length(x), temperature = length(temperature),
               pressure = length(pressure))
  n <- max(lengths)
  for (nm in c("temperature", "pressure")) {
    v <- get(nm)
    if (!numbers_or_missing(v) || length(v) == 0) {
      stop_input(nm, " must be numbers, not ", show_value(v))
    }
  }
  if (length(x) > 1 && any(lengths[-1] != 1 & lengths[-1] != length(x))) {
    nm <- names(lengths)[-1][lengths[-1] != 1 & lengths[-1] != length(x)][1]
    stop_input(nm, " must have one value or one per value of x (",
               length(x), "), not ", lengths[[nm]])
  }
  if (length(x) <= 1 && lengths[["temperature"]] > 1 && lengths[["pressure"]] > 1 &&
      lengths[["temperature"]] != lengths[["pressure"]]) {
    stop_input("temperature (", lengths[["temperature"]], " values) and pressure (",
               lengths[["pressure"]], " values) must have one value or as many ",
               "values as each other")
  }
  for (nm in c("temperature", "pressure")) {
    v <- get(nm)
    given <- v[!is.na(v)]
    if (any(!is.finite(given) | given <= 0)) {
      stop_input(nm, " must be positive numbers (NA where missing), not ",
                 format(given[!is.finite(given) | given <= 0][1]))
    }
  }
  t_given <- temperature[!is.na(temperature)]
  if (any(t_given < 150)) {
    stop_input("temperature must be in K, not ", format(min(t_given)),
               " (in degrees C? add 273.15)")
  }
  # Air near the ground is at 50 to 110 kPa: a pressure far below is in
  # hPa or kPa.
  p_given <- pressure[!is.na(pressure)]
  if (any(p_given < 1e4 | p_given > 2e5)) {
    odd <- p_given[p_given < 1e4 | p_given > 2e5][1]
    stop_input("pressure must be in Pa (near the ground 50000 to 110000), not ",
               format(odd), if (odd < 1e4)
                 " (in hPa? multiply by 100; in kPa? by 1000)")
  }
  if (length(x) == 1 && n > 1) x <- rep(x, n)
  fraction <- x * if (unit == "ppm") 1e-6 else 1e-9
  new_density(fraction * pressure * molar_mass / (gas_constant * temperature))
}

# Concentrations known to be in g/m3: numbers that keep their unit when
# subset, added to or taken from (a background subtracted), and lose it in
# any other arithmetic (a product is in another unit). campaign() gives
# the rates of such concentrations in g/m2/s.
new_density <- function(x) {
  structure(as.vector(x), unit = "g/m3", class = "quorvane_density")
}

#' @export
`[.quorvane_density` <- function(x, ...) new_density(unclass(x)[...])

#' @export
`[<-.quorvane_density` <- function(x, ..., value) {
  y <- unclass(x)
  y[...] <- value
  new_density(y)
}

#' @export
Ops.quorvane_density <- function(e1, e2) {
  plain <- function(e) if (inherits(e, "quorvane_density")) as.vector(unclass(e)) else e
  v <- if (missing(e2)) get(.Generic)(plain(e1)) else
    get(.Generic)(plain(e1), plain(e2))
  if (.Generic %in% c("+", "-")) new_density(v) else v
}

#' @export
format.quorvane_density <- function(x, ...) format(as.vector(unclass(x)), ...)

#' @export
print.quorvane_density <- function(x, ...) {
  print(as.vector(unclass(x)), ...)
  cat("(g/m3)\n")
  invisible(x)
}

#' @export
as.data.frame.quorvane_density <- function(x, ..., nm = deparse1(substitute(x))) {
  as.data.frame.vector(x, ..., nm = nm)
}

# The unit of a concentration column: "g/m3" where mass_density() made it,
# else NULL.
density_unit <- function(x) if (inherits(x, "quorvane_density")) "g/m3" else NULL

# The usual spellings of a unit as this package writes it: any case,
# spaces dropped, "m^3" or a superscript 3 for m3, the micro sign for u,
# "ppmv" and "ppbv" for the mixing ratios by volume.
unit_spelling <- function(unit) {
  if (!is.character(unit) || length(unit) != 1 || is.na(unit)) return(unit)
  u <- tolower(gsub("[[:space:]]", "", unit))
  u <- gsub("\\^3|\u00b3", "3", u)
  u <- gsub("\u00b5|\u03bc", "u", u)
  sub("^(ppm|ppb)v$", "\\1", u)
}

# A rate per source in the sources' order: by name where rate has names
# (each source's name must be among them), else by position.
rates_by_source <- function(rate, source_names) {
  if (is.null(names(rate)) || is.null(source_names)) return(seq_along(rate))
  absent <- setdiff(source_names, names(rate))
  if (length(absent)) {
    stop_input("rate is named ", paste(names(rate), collapse = ", "),
               " but the sources are ", paste(source_names, collapse = ", "),
               ": no rate for ", paste(absent, collapse = ", "))
  }
  match(source_names, names(rate))
}

#' Area of source polygons
#'
#' @param sources Source areas, as accepted by [as_sources()].
#' @return The area of each source, m2 (holes taken out).
#' @examples
#' source_area(list(field = data.frame(x = c(0, 20, 20, 0),
#'                                     y = c(0, 0, 20, 20))))
#' @export
source_area <- function(sources) {
  vapply(as_sources(sources), polygon_area, 1)
}

# The area of one polygon (rings separated by rows of NA), m2: the area
# that C/Q counts, points inside an odd number of rings. A ring inside an
# odd number of the rings that enclose it is a hole. Rings are taken
# largest first, and a ring counts only those before it, so of two equal
# rings one is the other's hole (area 0), and a "hole" larger than its
# ring is the outer ring.
polygon_area <- function(bnd) {
  rings <- polygon_rings(bnd)
  signed <- vapply(rings, signed_ring_area, 1)
  order <- order(-abs(signed))
  rings <- rings[order]
  areas <- abs(signed[order])
  depth <- vapply(seq_along(rings), function(i) {
    if (areas[i] == 0) return(0)
    inside <- ring_interior_point(rings[[i]], signed[order][i])
    sum(vapply(seq_len(i - 1), function(k) {
      mgcv::in.out(rings[[k]], inside)
    }, TRUE))
  }, 1)
  sum(ifelse(depth %% 2 == 1, -areas, areas))
}

# The area of a ring, positive when its vertices run anticlockwise.
signed_ring_area <- function(r) {
  x <- r[, 1]; y <- r[, 2]; j <- c(seq_along(x)[-1], 1)
  sum(x * y[j] - x[j] * y) / 2
}

# A point just inside a ring (as a one-row matrix): the middle of its
# longest edge moved inward by a millionth of that edge's length, so it
# lies inside every ring that encloses this one, even one with the same
# vertices (a vertex itself would lie on such a ring's edge).
ring_interior_point <- function(r, signed_area) {
  j <- c(seq_len(nrow(r))[-1], 1)
  d <- r[j, , drop = FALSE] - r
  e <- which.max(rowSums(d^2))
  inward <- c(-d[e, 2], d[e, 1]) * sign(signed_area)
  matrix((r[e, ] + r[j[e], ]) / 2 + 1e-6 * inward, 1)
}

#' Emission totals of sources
#'
#' Turns rates per square metre (as [emission_rate()] gives them, in g/m2/s
#' from concentrations in g/m3) into each source's total, from its area,
#' with the standard errors scaled alike; or a campaign's season: the
#' season's mean rate of each source from [summary()][summary.quorvane_campaign]
#' with its error, its random and shared parts, and its interval.
#'
#' @param rate Emission rates per m2, g/m2/s, named by source (as from
#'   [emission_rate()]; names that are not the sources' are refused) or in
#'   the sources' order; a standard error in the attribute `"se"` is
#'   carried over. Or a campaign's summary, or the campaign itself (or
#'   a table [read_campaign()] read back), in whatever unit per m2 its
#'   rates are: they are converted (rates of concentrations in a unit of
#'   the user's own are taken as g/m2/s).
#' @param sources The source areas the rates belong to.
#' @param unit `"g/s"`, `"kg/h"` or `"kg/day"`.
#' @return The totals, with attribute `"se"` where the rates had one; of
#'   a campaign also `"se_random"`, `"se_systematic"`, `"lower"`, `"upper"`
#'   and `"level"`. A campaign run with `deposition` gives the totals of
#'   its rates, which are the deposition-corrected ones (what the sources
#'   emit, not what reaches the sensors), their errors with the deposition
#'   velocity's share.
#' @examples
#' field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
#' source_total(c(source = 40e-6), field, "kg/day")   # 40 ug/m2/s on 400 m2
#' @export
source_total <- function(rate, sources, unit = c("g/s", "kg/h", "kg/day")) {
  unit <- match_choice(unit)
  area <- source_area(sources)
  if (inherits(rate, "quorvane_campaign")) rate <- summary(rate)
  season <- NULL
  if (inherits(rate, "summary.quorvane_campaign")) {
    # The season's rates in g/m2/s, from whatever unit per m2 they are in
    # (a table written in ug/m2/s and read back); rates of concentrations
    # in a unit of the user's own are taken as g/m2/s, as plain numbers are.
    from <- rate_unit_of(rate)
    season <- if (from %in% names(rate_units)) in_rate_unit(rate, "g/m2/s") else rate
    rate <- stats::setNames(season$mean_Q, season$source)
    attr(rate, "se") <- stats::setNames(season$mean_Q_se, season$source)
  }
  if (!is.numeric(rate) || length(rate) != length(area) ||
      any(is.infinite(rate) | is.nan(rate))) {
    stop_input("rate must have one finite value (NA where missing) per source (", length(area),
               "), not ", show_value(rate))
  }
  pick <- rates_by_source(rate, names(area))
  factor <- c("g/s" = 1, "kg/h" = 3.6, "kg/day" = 86.4)[[unit]]
  scaled <- function(v) stats::setNames(as.vector(v[pick]) * area * factor, names(area))
  se <- attr(rate, "se")
  out <- scaled(rate)
  if (!is.null(se)) attr(out, "se") <- scaled(se)
  if (!is.null(season)) {
    for (part in c("se_random", "se_systematic", "lower", "upper")) {
      attr(out, part) <- scaled(season[[paste0("mean_Q_", part)]])
    }
    attr(out, "level") <- attr(season, "level")
  }
  attr(out, "unit") <- unit
  class(out) <- "quorvane_total"
  out
}

# Emission rates per square metre: each unit's size in g/m2/s.
rate_units <- c("g/m2/s" = 1, "mg/m2/s" = 1e-3, "ug/m2/s" = 1e-6,
                "g/m2/h" = 1 / 3600, "g/m2/day" = 1 / 86400,
                "kg/ha/day" = 1e3 / 1e4 / 86400)

# The unit of a campaign's rates (a table, its summary or a table read
# back): "g/m2/s" where its concentrations came from mass_density(), the
# unit it was written in where it says so, else the concentrations' own
# unit times m/s ("concentration m/s").
rate_unit_of <- function(x) {
  u <- attr(x, "rate_unit")
  if (!is.null(u)) return(u)
  campaign_units(attr(x, "concentration_unit"))[["Q"]]
}

# The factor that takes rates in unit `from` to unit `to` (NULL: `from`
# itself). Per-area units convert among themselves; a rate whose unit is
# the user's own ("concentration m/s") is drawn, printed and written only
# in that unit: any other is refused, naming both.
rate_factor <- function(from, to, arg = "unit") {
  if (is.null(to)) return(1)
  if (!is.character(to) || length(to) != 1 || is.na(to)) {
    stop_input(arg, " must be one unit of emission rate per m2 (",
               paste0('"', names(rate_units), '"', collapse = ", "), "), not ",
               show_value(to))
  }
  spelt <- gsub("\\^2|\u00b2", "2", unit_spelling(to))
  if (identical(spelt, from) || identical(to, from)) return(1)
  if (!spelt %in% names(rate_units)) {
    stop_input(arg, " must be a unit of emission rate per m2 (",
               paste0('"', names(rate_units), '"', collapse = ", "), "), not \"", to, "\"")
  }
  if (!from %in% names(rate_units)) {
    stop_input(arg, " \"", to, "\" does not match the rates' own unit, \"", from,
               "\": their concentrations did not come from mass_density(), so ",
               "their unit is the concentrations' unit times m/s and cannot ",
               "be converted (give unit = \"", from, "\" or NULL)")
  }
  rate_units[[from]] / rate_units[[spelt]]
}

# The name a unit is shown by once accepted.
rate_unit_name <- function(from, to) {
  if (is.null(to)) return(from)
  spelt <- gsub("\\^2|\u00b2", "2", unit_spelling(to))
  if (spelt %in% names(rate_units)) spelt else from
}

# The rate columns of a table (and of a season's summary).
rate_columns <- c("Q", "Q_se", "Q_se_total", "Q_lower", "Q_upper", "Q_joint",
                  "Q_joint_se", "Q_joint_se_total", "Q_joint_lower", "Q_joint_upper",
                  "mean_Q", "mean_Q_se", "mean_Q_se_random", "mean_Q_se_systematic",
                  "mean_Q_lower", "mean_Q_upper", "mean_Q_se_between", "sd_between")

# A table's (or summary's) rates in unit `to`, the unit said in the
# attribute "rate_unit".
in_rate_unit <- function(x, to) {
  from <- rate_unit_of(x)
  f <- rate_factor(from, to)
  for (col in intersect(rate_columns, names(x))) x[[col]] <- x[[col]] * f
  attr(x, "rate_unit") <- rate_unit_name(from, to)
  x
}
