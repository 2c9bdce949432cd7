# Placement stage: check and plan. Every argument of sensor_placement() is
# checked here, once, into the plan the later stages read, and the usable
# intervals are grouped into the cells whose catalogues serve them.

# The plan of a placement: sensor_placement()'s arguments (a named list of
# them) checked into
#   sources, sensor, climate    the checked tables (one sensor)
#   weight                      each interval's frequency (1 without a
#                               frequency column)
#   positions, placed           the positions, and the sensor at each
#   level, n, seed, keep_cq, screening  as given, checked
#   store                       the catalogue store (the caller's, or one
#                               of this call with `tolerance`)
#   fetch                       the catalogues' fetch (catalogue_fetch())
#   model                       model_settings(): the run inputs of the call
#   parts                       the sensor's parts (sensor_parts())
#   ok                          the intervals that are not missing an input
#                               nor screened out
plan_placement <- function(args) {
  choices <- formals(sensor_placement)
  integrator <- match_choice(args$integrator, eval(choices$integrator),
                             "integrator")
  geometry <- site_geometry(args$sources, args$sensor, grid = args$grid)
  sources <- geometry$sources
  sensor <- geometry$sensors
  if (length(sensor) != 1) stop_input("sensor must be one sensor, not a list of ", length(sensor))
  sensor <- sensor[[1]]
  climate <- check_intervals(args$climate, "climate")
  climate <- numeric_columns(climate, "frequency", "climate")
  weight <- climate[["frequency"]]
  if (is.null(weight)) weight <- rep(1, nrow(climate))
  if (!is.numeric(weight) || anyNA(weight) || any(weight < 0) || sum(weight) <= 0) {
    stop_input("climate$frequency must be frequencies: numbers of at least 0, ",
               "not all 0")
  }
  positions <- args$positions
  if (is.null(positions)) positions <- placement_positions(sources)
  if (!is.data.frame(positions) || !all(c("x", "y") %in% names(positions)) ||
      nrow(positions) == 0 || !is.numeric(positions$x) || !is.numeric(positions$y) ||
      any(!is.finite(c(positions$x, positions$y)))) {
    stop_input("positions must be a data frame with finite columns x and y, ",
               "one row per position")
  }
  # Every interval's C/Q at every position, twice over at most.
  check_memory(16 * nrow(climate) * nrow(positions),
               paste0("C/Q of ", nrow(climate), " intervals at ",
                      nrow(positions), " positions"),
               "evaluate fewer positions per call")
  level <- args$level
  check_number(level, "level")
  if (level <= 0) stop_input("level is a C/Q in s/m, above 0, not ", format(level))
  check_count(args$n, "n")
  if (!inherits(args$tolerance, "quorvane_tolerance")) {
    stop_input("tolerance must come from catalogue_tolerance(), not ",
               show_value(args$tolerance))
  }
  check_positive(args$fetch_margin, "fetch_margin")
  check_seed(args$seed, largest = .Machine$integer.max)
  check_screening(args$screening)
  check_flag(args$keep_cq, "keep_cq")
  store <- if (is.null(args$catalogues)) {
    catalogue_store(tolerance = args$tolerance, memory = 64)
  } else args$catalogues
  check_store(store)

  placed <- placed_sensors(sensor, positions)
  list(sources = sources, sensor = sensor, origin = geometry$origin,
       climate = climate, weight = weight,
       positions = positions, placed = placed, level = level, n = args$n,
       seed = args$seed, keep_cq = args$keep_cq, screening = args$screening,
       store = store,
       fetch = catalogue_fetch(placement_fetch(placed, sources) + args$fetch_margin),
       model = model_settings(utils::modifyList(args, list(integrator = integrator))),
       parts = sensor_parts(sensor),
       ok = is.na(missing_inputs(climate)) & is.na(screened_out(climate, args$screening)))
}

# Placement stage: the cells of the plan's usable intervals at every
# part's height (one catalogue_cell() each, grouped by group_cells()): the
# plan with `units`, per cell the cell, its intervals and the parts it
# serves. An interval that the model cannot run at one height is left out
# at all (the plan's ok made false).
placement_cells <- function(plan) {
  vector <- isTRUE(getOption("Quorvane.vector", TRUE))
  ok <- plan$ok
  cells <- list()
  member <- list()
  for (p in seq_along(plan$parts)) {
    h <- plan$parts[[p]]$height
    for (i in which(ok)) {
      inputs <- interval_inputs(plan$climate, i, h, plan$fetch, plan$model)
      routine <- tryCatch({
        check_run_inputs(c(inputs, n = plan$n))
        run_routine(inputs)
      }, error = function(e) NULL)
      if (is.null(routine) || !is.null(domain_problem(inputs, routine, FALSE))) {
        ok[i] <- FALSE
        next
      }
      cells[[length(cells) + 1]] <- catalogue_cell(
        inputs, plan$store$tolerance, plan$seed, threads_form(routine, vector), "spread")
      member[[length(member) + 1]] <- c(part = p, interval = i)
    }
  }
  units <- lapply(group_cells(cells), function(g) {
    i <- vapply(member[g$members], `[[`, 1L, "interval")
    list(cell = g$cell, intervals = unique(i[ok[i]]),
         parts = unique(vapply(member[g$members], `[[`, 1L, "part")))
  })
  plan$units <- units[vapply(units, function(u) length(u$intervals) > 0, TRUE)]
  plan$ok <- ok
  plan
}
