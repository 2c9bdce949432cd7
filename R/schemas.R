# The R side's lists of facts, each stated once as a small table that the
# rest of the package reads (the compiled side states its own as X-macros;
# where the two meet, the load-time check compares them).

# One row of run_inputs (its columns below).
run_input <- function(name, module, transform = "identity", default = NA_real_,
                      source, cell, key = NA_character_, rank = NA_real_,
                      tolerance = NA_character_, check, lower = NA_real_,
                      upper = NA_real_, open_lower = NA, open_upper = NA, unit) {
  data.frame(name = name, module = as.character(module),
             transform = as.character(transform), default = as.double(default),
             source = source, cell = cell, key = as.character(key),
             rank = as.double(rank), tolerance = as.character(tolerance),
             check = check, lower = as.double(lower), upper = as.double(upper),
             open_lower = as.logical(open_lower), open_upper = as.logical(open_upper),
             unit = as.character(unit), stringsAsFactors = FALSE)
}

# The inputs of a run (touchdowns()'s model inputs), a row each
# (run_input()) in touchdowns()'s argument order:
#   name       R's name (touchdowns()'s argument, an interval's column)
#   module     the compiled module's scalar argument it becomes (NA: none,
#              it chooses the routine); checked against the module's own
#              list when the package loads
#   transform  how R's value becomes the module's: "identity" or
#              "reciprocal"
#   default    the model's default (NA: none; an exported function that
#              takes the input writes the same value in its formals)
#   source     where a campaign's run takes it from: "height" (the
#              sensor's), "interval" (a column of the interval table),
#              "model" (a setting of the whole call) or "fetch"
#   cell       how a catalogue cell treats it (catalogue_cell()): "exact"
#              (the value is part of the key), "log" (gridded by its
#              logarithm in steps of the tolerance named in `tolerance`),
#              "stability" (z/L gridded by asinh), "scaled" (the cell is
#              drawn at 1 and scaled to the run's value) or "dropped" (not
#              part of the cell: each run cuts the catalogue at its own)
#   key        the label of its part of the cell's key; rank the place of
#              that part in the key (the keys of stores on disk, and the
#              cells' seeds, are made of them in this order)
#   tolerance  for "log": the field of catalogue_tolerance() that sets the
#              steps
#   check      what a value must be: "number" (finite), "positive",
#              "nonzero" (a non-zero length, Inf allowed) or "choice"
#              (one of the choices of touchdowns()'s formals, matched
#              there)
#   lower, upper, open_lower, open_upper  its plausible range (NA: none):
#              the model's velocities scale with u* and its time steps with
#              1/u*, so far outside the surface layer's range their squares
#              and cubes overflow or vanish
#   unit       its unit ("1": a ratio)
# The height's range (above z0, below the domain top) and the sigma
# ratios' joint condition depend on other values: check_run_inputs()
# writes them.
run_inputs <- rbind(
  run_input("height", "zRelease", source = "height", cell = "exact", key = "h",
            rank = 1, check = "number", unit = "m"),
  run_input("ustar", "uStar", source = "interval", cell = "scaled",
            check = "positive", lower = 1e-3, upper = 10, open_lower = FALSE,
            open_upper = FALSE, unit = "m/s"),
  run_input("L", "invL", transform = "reciprocal", source = "interval",
            cell = "stability", key = "zL", rank = 2, check = "nonzero", unit = "m"),
  run_input("z0", "z0", source = "interval", cell = "log", key = "z0", rank = 3,
            tolerance = "z0", check = "positive", unit = "m"),
  run_input("su_ustar", "sigmaURatio", default = 2.5, source = "interval",
            cell = "log", key = "su", rank = 4, tolerance = "sigma",
            check = "positive", unit = "1"),
  run_input("sv_ustar", "sigmaVRatio", default = 2, source = "interval",
            cell = "log", key = "sv", rank = 5, tolerance = "sigma",
            check = "positive", unit = "1"),
  run_input("sw_ustar", "sigmaWRatio", default = 1.25, source = "interval",
            cell = "log", key = "sw", rank = 6, tolerance = "sigma",
            check = "positive", unit = "1"),
  run_input("kappa", "kappa", default = 0.4, source = "model", cell = "exact",
            key = "kappa", rank = 8, check = "positive", unit = "1"),
  run_input("C0", "c0", default = 3.1, source = "model", cell = "exact",
            key = "C0", rank = 9, check = "positive", unit = "1"),
  run_input("step_fraction", "stepFraction", default = 0.025, source = "model",
            cell = "exact", key = "sf", rank = 10, check = "number", lower = 0,
            upper = 1, open_lower = TRUE, open_upper = FALSE, unit = "1"),
  run_input("fetch", "fetchLimit", source = "fetch", cell = "dropped",
            check = "positive", unit = "m"),
  run_input("integrator", NA, transform = NA, source = "model", cell = "exact",
            key = "", rank = 7, check = "choice", unit = NA))

# touchdowns()'s model inputs, in its argument order.
run_input_names <- run_inputs$name

# The model's defaults (the inputs that have one), stated once in the
# table. Every exported function that takes one of these inputs writes the
# same value as its default (a test holds each function's formals to this
# list), so its usage and help show the value and no two functions can
# drift apart:
#   su_ustar, sv_ustar, sw_ustar  sigma_u, sigma_v, sigma_w over u* in
#                                 neutral air (typical of flat terrain)
#   kappa                         von Karman's constant
#   C0                            the Kolmogorov constant of the
#                                 Lagrangian structure function
#   step_fraction                 the time step over the Lagrangian time
#                                 scale
model_defaults <- local({
  d <- run_inputs[!is.na(run_inputs$default), ]
  stats::setNames(as.list(d$default), d$name)
})

# A catalogue's inputs (its attribute "inputs"): a run's inputs and its n
# in touchdowns()'s argument order (n after the sigma ratios), then how it
# was drawn.
touchdown_input_names <- c(append(run_input_names, "n",
                                  after = match("sw_ustar", run_input_names)),
                           "engine", "seed", "form", "lateral")

# The names of the run inputs that come from `source`.
run_inputs_from <- function(source) run_inputs$name[run_inputs$source == source]

# The module's scalars from a run's inputs, named as the module names them,
# in the table's order.
scalar_values <- function(p) {
  rows <- run_inputs[!is.na(run_inputs$module), ]
  values <- Map(function(nm, transform) {
    switch(transform, identity = p[[nm]], reciprocal = 1 / p[[nm]])
  }, rows$name, rows$transform)
  stats::setNames(values, rows$module)
}

# What is wrong with values x of run input `name` by the table (its check
# and, unless range is FALSE, its range), a message per value (NA where
# nothing is); show formats a value for the message. A value that is not a
# number at all is the caller's to refuse (check_number()).
run_input_faults <- function(name, x, show = format, range = TRUE) {
  r <- run_inputs[run_inputs$name == name, ]
  fault <- rep(NA_character_, length(x))
  add <- function(bad, text) {
    bad <- which(bad & is.na(fault))
    fault[bad] <<- paste0(name, " must ", text, ", not ",
                          vapply(x[bad], show, ""))
  }
  switch(r$check,
         positive = add(!(x > 0), "be positive"),
         nonzero = add(x == 0, paste0("be a non-zero length in ", r$unit,
                                      " (Inf for neutral)")),
         number = , choice = NULL)
  if (range && !is.na(r$lower)) {
    below <- if (r$open_lower) x <= r$lower else x < r$lower
    above <- if (r$open_upper) x >= r$upper else x > r$upper
    add(below | above, range_text(r))
  }
  fault
}

# A range of the table in words: "lie between 0.001 and 10 m/s", or with
# an open end "lie in (0, 1]".
range_text <- function(r) {
  if (!r$open_lower && !r$open_upper) {
    return(paste0("lie between ", format(r$lower), " and ", format(r$upper),
                  if (r$unit != "1") paste0(" ", r$unit)))
  }
  paste0("lie in ", if (r$open_lower) "(" else "[", format(r$lower), ", ",
         format(r$upper), if (r$open_upper) ")" else "]")
}

# The run inputs' table against the module's own list of scalars: every
# scalar made once, from one input.
check_run_inputs_table <- function(scalars = module_facts()$scalars) {
  mine <- run_inputs$module[!is.na(run_inputs$module)]
  if (!setequal(mine, scalars) || anyDuplicated(mine)) {
    stop("Quorvane's table of run inputs names the module's scalars ",
         paste(sort(mine), collapse = ", "), " but the compiled module takes ",
         paste(sort(scalars), collapse = ", "), call. = FALSE)
  }
  invisible(TRUE)
}

# One row of dispersion_columns (its columns below).
dispersion_column <- function(name, own = FALSE, na = NA_real_, unit = NA_character_,
                              kept = TRUE, description) {
  data.frame(name = name, na = as.double(na), own = own, unit = as.character(unit),
             kept = kept, description = description, stringsAsFactors = FALSE)
}

# The columns of an interval's dispersion rows (reduce_runs(): C/Q of
# every sensor and source with its standard error and counts, the rows a
# results directory keeps), a row each (dispersion_column()) in the
# table's order:
#   name         the column
#   own          whether the row of an interval that was not run
#                (skipped_rows()) has its own value (the pair, its height)
#   na           else the value that row has
#   unit         its unit in campaign_units() (NA: none)
#   kept         whether a results directory's files hold it (their key
#                names the columns kept, so rows of other columns are
#                never read back; interval, the row's place in the call,
#                is set again on reading)
#   description  what campaign()'s help says of it
dispersion_columns <- rbind(
  dispersion_column("interval", own = TRUE, description = "the interval's index"),
  dispersion_column("sensor", own = TRUE, description = "the sensor"),
  dispersion_column("source", own = TRUE, description = "the source"),
  dispersion_column("height", own = TRUE, unit = "m",
                    description = "the sensor's (mean) height"),
  dispersion_column("fetch", unit = "m", description = "the fetch of its run"),
  dispersion_column("n", na = 0, unit = "trajectories",
                    description = "the number of trajectories"),
  dispersion_column("CQ", unit = "s/m", description = "`CQ` (s/m)"),
  dispersion_column("CQ_se", unit = "s/m", description = "its standard error `CQ_se`"),
  dispersion_column("CQ_upper", unit = "s/m", description = paste(
    "`CQ_upper` (where C/Q is zero: an approximate 95 percent upper bound)")),
  dispersion_column("touchdowns", unit = "count", description = paste(
    "the number of touchdowns inside the source (by the lateral estimator",
    "the expected number)")),
  dispersion_column("ran_away", unit = "trajectories", description = paste(
    "`ran_away` (the trajectories of the pair's runs that ran away from",
    "the model, see [touchdowns()]; rows with any are flagged, with a warning)")),
  dispersion_column("CQ_inert", unit = "s/m", description = paste(
    "`CQ_inert` (C/Q of the same touchdowns for an inert gas: `CQ` itself",
    "without `deposition`; `CQ / CQ_inert` is the share of what the source",
    "emits that reaches the sensor)")),
  dispersion_column("vd", unit = "m/s", description = paste(
    "`vd` (the ground's deposition velocity of the interval's runs, 0",
    "without `deposition`)")))

# Dispersion rows from their columns (a named list of vectors): every
# column of the table and no other, in its order.
new_dispersion_rows <- function(cols) {
  if (!setequal(names(cols), dispersion_columns$name)) {
    stop("dispersion rows with the columns ", paste(names(cols), collapse = ", "),
         " are not those of dispersion_columns", call. = FALSE)
  }
  as.data.frame(cols[dispersion_columns$name], stringsAsFactors = FALSE)
}

# The dispersion columns in words, for campaign()'s help.
dispersion_columns_text <- function() {
  paste(dispersion_columns$description, collapse = ", ")
}
