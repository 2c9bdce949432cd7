# The tests' threads: a fixed count, QUORVANE_TEST_THREADS (the Makefile
# sets it), else 2; never the machine's cores, so that a test draws the
# same work on a laptop, a 2-core CI machine and a workstation. The
# package's other options the caller may have set (Quorvane.vector,
# Quorvane.tasks_per_job) are unset, so every test starts from the
# defaults; the caller's options come back when the suite ends. A test
# that counts threads from the cores unsets the count for itself.
local({
  threads <- suppressWarnings(as.integer(Sys.getenv("QUORVANE_TEST_THREADS", "2")))
  if (is.na(threads) || threads < 1L) {
    stop("QUORVANE_TEST_THREADS must be a positive whole number", call. = FALSE)
  }
  own <- grep("^Quorvane[.]", names(options()), value = TRUE)
  unset <- stats::setNames(rep(list(NULL), length(own)), own)
  withr::local_options(utils::modifyList(unset, list(Quorvane.threads = threads)),
                       .local_envir = testthat::teardown_env())
})

# The slow tier: the long statistical checks, which hold results to the
# errors they state over tens of thousands of trajectories. They test
# numbers, not memory: every compiled path they reach is reached by the
# fast tier too, so the sanitized run leaves them out. QUORVANE_TESTS=fast
# (make test-fast, tools/check-memory.sh) skips them; unset, or "all",
# runs both tiers.
slow_test <- function() {
  tier <- Sys.getenv("QUORVANE_TESTS", "all")
  if (!tier %in% c("all", "fast")) {
    stop("QUORVANE_TESTS must be \"all\" or \"fast\", not \"", tier, "\"", call. = FALSE)
  }
  if (identical(tier, "fast")) skip("slow tier (QUORVANE_TESTS=fast)")
  invisible(TRUE)
}

# Calling the entry points, with typical surface-layer inputs as defaults.

# The routines, their regimes and integrators, and the scalar argument
# order, as the module states them.
facts <- Quorvane:::module_facts()
routines <- facts$variants$routine
scalar_names <- facts$scalars
variant_of <- function(routine) facts$variants[facts$variants$routine == routine, ]

is_unstable <- function(routine) variant_of(routine)$regime == "unstable"

# A run's inputs, typical of the surface layer: the model's defaults and a
# value of each input that has none (test-schemas.R holds them to the
# table of run inputs), those given in ... replacing them.
typical_inputs <- function(...) {
  p <- Quorvane:::default_inputs(height = 2, ustar = 0.35, L = -40, z0 = 0.03,
                                 fetch = 60, integrator = "rk4")
  utils::modifyList(p, list(...))
}

# The module's scalars, named as it names them, of typical inputs: the
# run inputs' table makes them (C0 raised to 4.44).
default_scalars <- function(routine) {
  p <- typical_inputs(ustar = 0.3, L = if (is_unstable(routine)) -50 else 100,
                      z0 = 0.02, C0 = 4.44)
  Quorvane:::scalar_values(p)
}

# Calls Quorvane_<routine>; arguments given in ... replace the defaults.
# Release velocities default to n trajectories on the mean flow at rest.
call_routine <- function(routine, n = 3, ..., uRelease = rep(3, n),
                         vRelease = rep(0, n), wRelease = rep(0, n)) {
  s <- utils::modifyList(default_scalars(routine), list(...))
  args <- c(list(uRelease, vRelease, wRelease), s[scalar_names])
  do.call(.Call, c(list(paste0("Quorvane_", routine)), unname(args),
                   PACKAGE = "Quorvane"))
}

# The same, with the progress lines swallowed.
quiet_call <- function(...) {
  utils::capture.output(res <- call_routine(...))
  res
}

# Release velocities drawn from a rough Gaussian around the mean flow.
release_velocities <- function(n, u = 3.5, sd = c(0.75, 0.6, 0.375)) {
  list(uRelease = u + sd[1] * stats::rnorm(n),
       vRelease = sd[2] * stats::rnorm(n),
       wRelease = sd[3] * stats::rnorm(n))
}

seed_state <- function() get(".Random.seed", envir = globalenv())

# Draws expr into a PNG file: no warning, a file with a picture in it;
# expr's value, invisibly.
draws <- function(expr) {
  path <- tempfile(fileext = ".png")
  grDevices::png(path, width = 800, height = 600)
  on.exit(if (grDevices::dev.cur() > 1) grDevices::dev.off())
  expect_no_warning(value <- force(expr))
  grDevices::dev.off()
  expect_gt(file.size(path), 1000)
  invisible(value)
}

# f(dir) with dir a directory in which no file can be created: a
# read-only one, or, for a user (root) who writes even there, /proc/self
# (skipped where there is neither).
with_unwritable_dir <- function(f) {
  skip_on_os("windows")
  dir <- tempfile("unwritable")
  dir.create(dir)
  on.exit({
    Sys.chmod(dir, "755")
    unlink(dir, recursive = TRUE)
  })
  Sys.chmod(dir, "555")
  target <- dir
  probe <- file.path(dir, "probe")
  if (suppressWarnings(file.create(probe))) {
    unlink(probe)
    skip_if_not(dir.exists("/proc/self"))
    target <- "/proc/self"
  }
  f(target)
}
