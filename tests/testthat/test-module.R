# The module as R drives it: the routine and argument order from the
# module's own table, touchdowns() in slices (identical to one call), the
# generator after a run that does not finish, and the arithmetic check.

direct_call <- function(routine, release, p) {
  Quorvane:::module_call(routine, release, Quorvane:::module_scalars(p))
}

run_inputs <- function(L, n = 60, ...) typical_inputs(L = L, n = n, ...)

test_that("the routine follows the regime and the integrator", {
  cases <- list(list(L = 40, integrator = "euler", routine = "csFs"),
                list(L = Inf, integrator = "rk4", routine = "csFsRK4"),
                list(L = -40, integrator = "euler", routine = "csFi"),
                list(L = -1e6, integrator = "rk4", routine = "csFiRK4"))
  for (case in cases) {
    expect_identical(Quorvane:::module_routine(case$L, case$integrator),
                     case$routine)
  }
})

test_that("slices of any size give one call's catalogue and generator state", {
  for (routine in routines) {
    p <- run_inputs(if (is_unstable(routine)) -40 else 40)
    set.seed(31)
    release <- release_velocities(p$n)
    set.seed(32)
    whole <- direct_call(routine, release, p)
    after_whole <- seed_state()
    for (size in c(1L, 7L, 60L)) {
      set.seed(32)
      sliced <- Quorvane:::run_exact(routine, release,
                                      Quorvane:::module_scalars(p),
                                      size = size, adapt = FALSE)
      expect_identical(sliced, whole, label = paste(routine, size))
      expect_identical(seed_state(), after_whole, label = paste(routine, size))
    }
  }
})

test_that("touchdowns() is the routine called once on its release velocities", {
  for (L in c(-40, 40)) {
    p <- run_inputs(L, n = 300)
    set.seed(5)
    td <- do.call(touchdowns, c(p[names(p) != "integrator"], engine = "exact"))
    after <- seed_state()
    routine <- attr(td, "routine")
    set.seed(5)
    release <- Quorvane:::draw_release(300, do.call(flow_statistics,
      p[c("height", "ustar", "L", "z0")]))
    whole <- direct_call(routine, release, p)
    expect_identical(lapply(stats::setNames(nm = names(whole)),
                            function(j) td[[j]]), whole)
    expect_identical(seed_state(), after)
  }
})

test_that("a run that fails leaves the generator where it was", {
  # touchdowns() refuses a vanishing time step before drawing anything.
  set.seed(3)
  before <- seed_state()
  expect_error(touchdowns(2, 0.3, -40, 0.03, n = 50, C0 = 1e300, fetch = 50, engine = "exact"),
               "C0 must be at most")
  expect_identical(seed_state(), before)
  # Past that refusal, the module's own: the trajectories stall.
  refuse <- Quorvane:::check_domain
  utils::assignInNamespace("check_domain", function(p, routine) {
    invisible(Quorvane:::expected_steps(p, Quorvane:::step_factors(p, routine)))
  }, "Quorvane")
  on.exit(utils::assignInNamespace("check_domain", refuse, "Quorvane"))
  expect_error(suppressMessages(
    touchdowns(2, 0.3, -40, 0.03, n = 50, C0 = 1e300, fetch = 50, engine = "exact")),
    "time step is too small")
  expect_identical(seed_state(), before)
  # Without a seed before the call, there is none after it.
  rm(".Random.seed", envir = globalenv())
  expect_error(suppressMessages(
    touchdowns(2, 0.3, -40, 0.03, n = 50, C0 = 1e300, fetch = 50, engine = "exact")))
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("the arithmetic check's known bits are R's own, and a mismatch warns", {
  for (case in Quorvane:::arithmetic_check_cases) {
    s <- list(zRelease = 2, uStar = 0.31, invL = 1 / case$L, z0 = 0.03,
              sigmaWRatio = 1.27, sigmaURatio = 2.45, sigmaVRatio = 1.9,
              kappa = 0.41, c0 = 3.1, stepFraction = 0.025, fetchLimit = 100)
    st <- case$state
    r <- ref_variant(case$routine)$closure(s)$euler(st[1], st[2], st[3],
                                                    st[4], case$xi)
    expect_identical(unname(unlist(r[c("u_new", "v_new", "w_new", "dx", "dy",
                                       "dz", "dt")])), case$expected)
  }
  expect_identical(Quorvane:::arithmetic_mismatches(), character())
  expect_silent(Quorvane:::check_arithmetic())
  off <- Quorvane:::arithmetic_check_cases
  off[[3]]$expected[7] <- off[[3]]$expected[7] * (1 + 2^-52)
  expect_warning(Quorvane:::check_arithmetic(off),
                 "csFi differ .*fast math.*contraction")
})

test_that("progress = TRUE shows a bar with the time left", {
  out <- utils::capture.output(
    invisible(touchdowns(2, 0.3, -40, 0.03, n = 40, fetch = 20,
                         progress = TRUE, engine = "exact")),
    type = "message")
  expect_match(paste(out, collapse = "\n"), "40/40 trajectories")
})

# Runs `call` (a long touchdowns() call, as text) in a child R process,
# interrupts it after 2 s, and returns what the child saw: whether the
# interrupt reached R, whether R's generator was as before the call, and a
# small catalogue from set.seed(7) afterwards.
interrupted_child <- function(call) {
  rscript <- file.path(R.home("bin"), "Rscript")
  dir <- tempfile("interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  writeLines(c(
    'library(Quorvane)',
    'args <- commandArgs(TRUE)',
    'set.seed(1)',
    'before <- .Random.seed',
    'writeLines(as.character(Sys.getpid()), file.path(args, "pid"))',
    'stopped <- tryCatch({',
    call,
    '  FALSE',
    '}, interrupt = function(e) TRUE)',
    'stopped_at <- Sys.time()',
    'unchanged <- identical(.Random.seed, before)',
    'set.seed(7)',
    'td <- touchdowns(2, 0.35, -40, 0.03, n = 200, fetch = 60, engine = "exact")',
    'saveRDS(list(stopped = stopped, unchanged = unchanged, td = td,',
    '             stopped_at = stopped_at),',
    '        file.path(args, "partial.rds"))',
    'file.rename(file.path(args, "partial.rds"), file.path(args, "result.rds"))'),
    script)
  system2(rscript, c(script, dir), wait = FALSE, stdout = FALSE,
          stderr = FALSE, env = paste0("R_LIBS=", paste(.libPaths(),
                                                        collapse = ":")))
  pid_file <- file.path(dir, "pid")
  for (i in 1:300) if (!file.exists(pid_file)) Sys.sleep(0.1)
  pid <- as.integer(readLines(pid_file))
  Sys.sleep(2)
  sent <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  result <- file.path(dir, "result.rds")
  for (i in 1:600) if (!file.exists(result)) Sys.sleep(0.1)
  out <- readRDS(result)
  out$latency <- as.numeric(difftime(out$stopped_at, sent, units = "secs"))
  out
}

test_that("Ctrl-C stops a long run of either engine and the session stays sound", {
  skip_on_os("windows")
  campaign_of <- function(engine, n) {
    paste0("campaign(data.frame(ustar = c(0.35, 0.3), L = -40, z0 = 0.03, ",
           "wind_direction = 270), sensor_point(35, 10, 2), ",
           "data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20)), n = ", n,
           ", fetch = 120, engine = '", engine, "')")
  }
  calls <- c(
    exact = "touchdowns(2, 0.35, -40, 0.03, n = 5e6, fetch = 120, engine = 'exact')",
    threads = paste("touchdowns(2, 0.35, -40, 0.03, n = 5e7, fetch = 120,",
                    "engine = 'threads', seed = 1, threads = 2)"),
    # A campaign answers as touchdowns() does: at once, as an interrupt.
    campaign_exact = campaign_of("exact", 5e5),
    campaign_threads = campaign_of("threads", 5e7))
  set.seed(7)
  fresh <- touchdowns(2, 0.35, -40, 0.03, n = 200, fetch = 60, engine = "exact")
  for (engine in names(calls)) {
    child <- interrupted_child(calls[[engine]])
    expect_true(child$stopped, label = engine)
    # Answered within a second of the signal (a margin for a busy machine).
    expect_lt(child$latency, 3, label = engine)
    expect_true(child$unchanged, label = engine)
    expect_identical(child$td, fresh, label = engine)
  }
})

# Runs an R script (lines of text) in a fresh child process and returns the
# value it saves with save_result().
run_child <- function(lines, timeout = 300) {
  dir <- tempfile("child")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "child.R")
  result <- file.path(dir, "result.rds")
  writeLines(c(
    "library(Quorvane)",
    sprintf("save_result <- function(x) saveRDS(x, %s)", deparse(result)),
    lines), script)
  system2(file.path(R.home("bin"), "Rscript"), script, stdout = FALSE,
          stderr = FALSE, timeout = timeout,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  expect_true(file.exists(result), label = "the child saved its result")
  readRDS(result)
}

# What a session's exact engine gives after set.seed(7): two calls of each
# routine (both regimes, both integrators) and one draw of R's own.
after_seed_lines <- c(
  "set.seed(7)",
  "after <- list()",
  "for (L in c(60, -40)) for (integrator in c('rk4', 'euler')) {",
  "  for (i in 1:2) after[[length(after) + 1]] <- touchdowns(",
  "    2, 0.35, L, 0.03, n = 150, fetch = 60, integrator = integrator, engine = 'exact')",
  "}",
  "after$rnorm <- rnorm(1)")

test_that("no interrupt of the exact engine leaves R's generator out of step", {
  skip_on_os("windows")
  # One call of each routine on its own entry point, an interrupt already
  # pending: it is answered inside the routine, by its progress lines (19
  # trajectories print 19 of them, and R polls every hundred printed
  # pieces), unless R answers it first. Then touchdowns() and campaign()
  # as users call them, each stopped at many moments, and the threaded
  # engine's the same way (it opens no generator scope, but draws its
  # seed from R's generator when none is given). Then set.seed() and
  # two calls of every routine: the same as in a fresh process.
  s <- default_scalars("csFs")
  direct <- vapply(routines, function(r) {
    s$invL <- if (is_unstable(r)) -0.025 else 0.025
    sprintf('.Call("Quorvane_%s", u, v, w, %s, PACKAGE = "Quorvane")', r,
            paste(vapply(s[scalar_names], deparse, ""), collapse = ", "))
  }, "")
  child <- run_child(c(
    "pid <- Sys.getpid()",
    "suspended <- function() .Call('Quorvane_generatorSuspension', PACKAGE = 'Quorvane')",
    "u <- rep(3, 19); v <- rep(0, 19); w <- rep(0, 19)",
    "inside <- 0",
    "for (attempt in 1:6) {",
    paste0("  inside <- inside + tryCatch({tools::pskill(pid, tools::SIGINT); ",
           direct, "; Sys.sleep(0.2); 0}, interrupt = function(e) 1)"),
    "}",
    "direct_suspended <- suspended()",
    "stopped_after <- function(seconds, expr) {",
    "  system(sprintf('(sleep %.3f; kill -INT %d)', seconds, pid), wait = FALSE)",
    "  tryCatch({force(expr); Sys.sleep(5); FALSE}, interrupt = function(e) TRUE,",
    "           error = function(e) grepl('interrupt', conditionMessage(e)))",
    "}",
    "stopped <- 0",
    "offsets <- seq(0.05, 1.25, length.out = 12)",
    "for (i in seq_along(offsets)) {",
    "  L <- c(60, -40)[1 + i %% 2]",
    "  integrator <- c('rk4', 'euler')[1 + (i %/% 2) %% 2]",
    "  stopped <- stopped + stopped_after(offsets[i], touchdowns(",
    "    2, 0.35, L, 0.03, n = 50000, fetch = 100, integrator = integrator, engine = 'exact'))",
    "}",
    "intervals <- data.frame(ustar = 0.35, L = c(-40, 60), z0 = 0.03,",
    "  wind_direction = 270, C_point = 1280, C_background = 1250)",
    "field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))",
    "for (seconds in c(0.4, 0.9, 1.6)) {",
    "  stopped <- stopped + stopped_after(seconds, campaign(intervals,",
    "    sensor_point(35, 10, 2), field, n = 20000, chunk_size = 5000,",
    "    fetch = 100, seed = 1, engine = 'exact'))",
    "}",
    "for (seconds in c(0.3, 0.7)) {",
    "  stopped <- stopped + stopped_after(seconds, touchdowns(2, 0.35, -40,",
    "    0.03, n = 5e7, fetch = 100, engine = 'threads', threads = 2))",
    "  stopped <- stopped + stopped_after(seconds, campaign(intervals,",
    "    sensor_point(35, 10, 2), field, n = 5e6, fetch = 100, seed = 1,",
    "    engine = 'threads'))",
    "}",
    "set_suspended <- suspended()",
    after_seed_lines,
    "save_result(list(inside = inside, direct_suspended = direct_suspended,",
    "  stopped = stopped, suspended = set_suspended, after = after,",
    "  kind = RNGkind()))"))
  fresh <- run_child(c(after_seed_lines,
                       "save_result(list(after = after, kind = RNGkind()))"))
  # Most pending interrupts are answered inside the routines: the path
  # that left the suspension open.
  expect_gte(child$inside, 12)
  expect_identical(child$direct_suspended, 0L)
  expect_gte(child$stopped, 16)
  expect_identical(child$suspended, 0L)
  expect_identical(child$kind, fresh$kind)
  expect_true(identical(child$after, fresh$after))
})

test_that("the entry points are registered from one table, and only they are found", {
  calls <- getDLLRegisteredRoutines("Quorvane")$.Call
  routines <- Quorvane:::module_facts()$variants$routine
  arguments <- vapply(calls, `[[`, numeric(1), "numParameters")
  names(arguments) <- vapply(calls, `[[`, character(1), "name")
  # Every routine takes the three release vectors and the scalars.
  expect_equal(unname(arguments[paste0("Quorvane_", routines)]),
               rep(3 + length(Quorvane:::module_facts()$scalars), length(routines)))
  # Every .Call of the package's R code names a registered entry point.
  code <- unlist(lapply(ls(asNamespace("Quorvane"), all.names = TRUE), function(f) {
    fun <- get(f, asNamespace("Quorvane"))
    if (is.function(fun)) deparse(fun) else character(0)
  }))
  named <- unique(regmatches(code, regexpr("Quorvane_[A-Za-z0-9]+", code)))
  named <- setdiff(named, "Quorvane_%s")
  expect_true(length(named) >= 5)
  expect_true(all(named %in% names(arguments)), info = paste(setdiff(named, names(arguments)), collapse = " "))
  expect_identical(Quorvane:::module_facts()$columns,
                   c("Traj_IDOut", "TimeOut", "xOut", "yOut", "wTDOut"))
})
