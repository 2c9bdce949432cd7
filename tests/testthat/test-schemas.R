# The R side's tables of facts: every place that needs a run input's
# facts reads them from its row, so each test here iterates over the
# table, and a row left incomplete (or a place that lists the inputs by
# hand) fails.

tab <- Quorvane:::run_inputs

test_that("the table of run inputs is complete and the module takes its scalars", {
  expect_identical(anyDuplicated(tab$name), 0L)
  expect_true(all(tab$source %in% c("height", "interval", "model", "fetch")))
  expect_true(all(tab$cell %in% c("exact", "log", "stability", "scaled", "dropped")))
  expect_true(all(tab$check %in% c("number", "positive", "nonzero", "choice")))
  expect_true(all(tab$transform[!is.na(tab$module)] %in% c("identity", "reciprocal")))
  keyed <- tab$cell %in% c("exact", "log", "stability")
  expect_identical(is.na(tab$key), !keyed)
  expect_identical(sort(tab$rank[keyed]), as.numeric(seq_len(sum(keyed))))
  expect_true(all(tab$tolerance[tab$cell == "log"] %in%
                    names(formals(catalogue_tolerance))))
  # Every input's unit is known where it is a number, and a range has both ends.
  numeric <- tab$check != "choice"
  expect_false(anyNA(tab$unit[numeric]))
  expect_identical(is.na(tab$lower), is.na(tab$upper))
  # The module's scalars, each from one input: the load-time check passes
  # and refuses a table that misses one or makes one twice.
  expect_true(Quorvane:::check_run_inputs_table())
  scalars <- Quorvane:::module_facts()$scalars
  expect_error(Quorvane:::check_run_inputs_table(c(scalars, "notAScalar")),
               "compiled module takes")
  expect_error(Quorvane:::check_run_inputs_table(scalars[-1]), "compiled module takes")
  # touchdowns() takes every input by its name, the defaults as its formals.
  fm <- formals(touchdowns)
  expect_true(all(tab$name %in% names(fm)))
  for (nm in tab$name[!is.na(tab$default)]) {
    expect_identical(eval(fm[[nm]]), tab$default[tab$name == nm], label = nm)
  }
  # The tests' fixtures have a value of every input.
  expect_setequal(names(typical_inputs()), tab$name)
})

test_that("each input becomes its module scalar by its transform", {
  p <- typical_inputs()
  values <- Quorvane:::scalar_values(p)
  for (i in which(!is.na(tab$module))) {
    v <- p[[tab$name[i]]]
    expected <- switch(tab$transform[i], identity = v, reciprocal = 1 / v)
    expect_identical(values[[tab$module[i]]], expected, label = tab$name[i])
  }
  expect_identical(Quorvane:::module_scalars(p),
                   unname(values[Quorvane:::module_facts()$scalars]))
})

test_that("a run takes each input from its source", {
  # An interval column of each interval input, its value distinct.
  interval <- tab$name[tab$source == "interval"]
  iv <- data.frame(ustar = 0.35, L = -40, z0 = 0.03, wind_direction = 270)
  for (nm in interval) iv[[nm]] <- typical_inputs()[[nm]] * 1.01
  model <- Quorvane:::model_settings(typical_inputs())
  expect_identical(names(model), tab$name[tab$source == "model"])
  p <- Quorvane:::interval_inputs(iv, 1, height = 1.7, fetch = 55, model = model)
  expect_setequal(names(p), tab$name)
  for (nm in interval) expect_identical(p[[nm]], iv[[nm]], label = nm)
  for (nm in names(model)) expect_identical(p[[nm]], model[[nm]], label = nm)
  expect_identical(p$height, 1.7)
  expect_identical(p$fetch, 55)
  # An interval table without an input that has a default takes the default;
  # one without an input that has none is refused.
  bare <- data.frame(ustar = 0.35, L = -40, z0 = 0.03, wind_direction = 270)
  checked <- Quorvane:::check_intervals(bare)
  for (nm in intersect(interval, names(Quorvane:::model_defaults))) {
    expect_identical(checked[[nm]], tab$default[tab$name == nm], label = nm)
  }
  for (nm in setdiff(interval, names(Quorvane:::model_defaults))) {
    expect_error(Quorvane:::check_intervals(bare[names(bare) != nm]),
                 paste("lacks the column(s)", nm), fixed = TRUE, label = nm)
  }
})

test_that("every input's bounds are checked for a run and for a reader's interval", {
  p <- c(typical_inputs(), n = 10)
  expect_identical(Quorvane:::check_run_inputs(p), p)
  faulty <- function(i) {
    switch(tab$check[i], positive = -1, nonzero = 0,
           number = if (is.na(tab$upper[i])) NULL else tab$upper[i] + 1)
  }
  for (i in which(tab$check != "choice")) {
    nm <- tab$name[i]
    # Not a number, or not finite where it must be.
    expect_error(Quorvane:::check_run_inputs(utils::modifyList(p, stats::setNames(list(NA), nm))),
                 paste(nm, "must be a single number"), fixed = TRUE, label = nm)
    bad <- faulty(i)
    if (!is.null(bad)) {
      msg <- Quorvane:::run_input_faults(nm, bad)
      expect_false(is.na(msg), label = nm)
      expect_error(Quorvane:::check_run_inputs(utils::modifyList(p, stats::setNames(list(bad), nm))),
                   msg, fixed = TRUE, label = nm)
    }
    if (!is.na(tab$upper[i])) {
      for (out in c(tab$lower[i] - 1e-3 * abs(tab$lower[i]) - 1e-9,
                    tab$upper[i] * 1.5)) {
        expect_match(Quorvane:::run_input_faults(nm, out), "must lie", label = nm)
      }
      inside <- c(if (!tab$open_lower[i]) tab$lower[i],
                  if (!tab$open_upper[i]) tab$upper[i])
      expect_true(all(is.na(Quorvane:::run_input_faults(nm, inside))), label = nm)
    }
  }
  # A reader's intervals: an input out of its range is that interval's
  # note, in the words of touchdowns() (u* from a sonic that reads 30 m/s).
  ok <- Quorvane:::field_intervals(
    start = 1:2, end = 2:3,
    measured = list(ustar = c(0.35, 30), U = c(3, 345), L = c(-40, -40),
                    wind_direction = c(270, 270), sigma_u = c(0.9, 75),
                    sigma_v = c(0.7, 60), sigma_w = c(0.45, 38)),
    z = 3, kappa = 0.4, names_used = c("ustar", "U", "L", "wd", "su", "sv", "sw"))
  expect_identical(ok$note[1], NA_character_)
  expect_identical(ok$note[2], Quorvane:::run_input_faults("ustar", 30))
})
