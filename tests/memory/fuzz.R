# Bounded fuzz test of the four entry points: random R objects in each of
# the fourteen arguments, from fixed seeds so that a failure can be
# replayed (Rscript tests/memory/fuzz.R [calls per routine] [first seed]).
# Allowed outcomes: a result list of the documented shape, or an R error
# carrying one of the module's messages; a failed conversion (or a refused
# release vector) leaves R's generator where it was.
library(Quorvane)

args <- commandArgs(TRUE)
calls_per_routine <- if (length(args) >= 1) as.integer(args[1]) else 2500L
first_seed <- if (length(args) >= 2) as.integer(args[2]) else 1L

module_messages <- c(
  conversion = "^Expecting a single value: \\[extent=[0-9]+\\]\\.$",
  conversion = "^Not compatible with requested type: \\[type=[a-zA-Z]+; target=double\\]\\.$",
  release = "^[vw]Release has [0-9]+ elements but uRelease has N = [0-9]+: vRelease and wRelease need one element per trajectory$",
  step = "^the time step is zero, so the trajectories would never end",
  step = "^the time step is too small to move the particles")
result_names <- c("Traj_IDOut", "TimeOut", "xOut", "yOut", "wTDOut")

special_doubles <- c(NaN, NA, Inf, -Inf, -0, 0, 1e300, -1e300, 1e-320,
                     .Machine$double.xmax)
# Arguments that scale the time step: a large but ordinary value there
# (c0 = 2^31 - 1, say) shrinks every step a billionfold and makes a valid
# call run for years, so integers stay small in these.
scalar_names <- .Call("Quorvane_moduleFacts", PACKAGE = "Quorvane")$scalars
time_scale_args <- 3 + match(c("uStar", "invL", "sigmaWRatio", "kappa", "c0",
                               "stepFraction"), scalar_names)
lengths_pool <- c(0L, 1L, 1L, 2L, 2L, 3L, 1000L, 20000L)

# A random R object of a random type and length.
random_object <- function(arg) {
  n <- sample(lengths_pool, 1)
  big_int <- if (arg %in% time_scale_args) 3L else .Machine$integer.max
  switch(sample(c("NULL", "logical", "integer", "double", "complex",
                  "character", "raw", "list", "environment", "function"), 1),
    NULL = NULL,
    logical = sample(c(TRUE, FALSE, NA), n, TRUE),
    integer = sample(c(-3L:3L, NA_integer_, big_int), n, TRUE),
    double = sample(c(special_doubles, stats::rnorm(6)), n, TRUE),
    complex = complex(real = stats::rnorm(n), imaginary = stats::rnorm(n)),
    character = sample(c("a", "1", NA), n, TRUE),
    raw = as.raw(sample(0:255, n, TRUE)),
    list = as.list(stats::runif(n)),
    environment = list2env(stats::setNames(as.list(seq_len(min(n, 3))),
                                           letters[seq_len(min(n, 3))])),
    `function` = function() 1)
}

# Valid arguments for a short call: few trajectories, a short fetch.
valid_args <- function(routine) {
  n <- sample(0:3, 1)
  list(3 + stats::rnorm(n), 0.5 * stats::rnorm(n), 0.3 * stats::rnorm(n),
       2, 0.3, if (grepl("^csFi", routine)) -0.02 else 0.01, 0.02, 1.25, 2.5,
       2, 0.4, 4.44, 0.025, 2)
}

# A catalogue: the five columns and no attribute but their names, whatever
# the trajectories did.
check_result <- function(r) {
  stopifnot(is.list(r), identical(names(r), result_names),
            identical(attributes(r), list(names = result_names)),
            is.integer(r[[1]]), all(vapply(r[-1], is.double, TRUE)),
            length(unique(lengths(r))) == 1L)
}

failures <- 0L
for (routine in Quorvane:::module_facts()$variants$routine) {
  first_seed <- first_seed + calls_per_routine
  entry <- paste0("Quorvane_", routine)
  counts <- c(ok = 0L, conversion = 0L, release = 0L, step = 0L)
  for (i in seq_len(calls_per_routine)) {
    seed <- first_seed + i
    set.seed(seed)
    a <- valid_args(routine)
    fuzzed <- sample(length(a), sample(c(0, 1, 1, 1, 2, 3), 1))
    for (j in fuzzed) a[j] <- list(random_object(j))  # keeps a NULL in place
    # Many trajectories only with a release above the domain (no steps).
    if (is.numeric(a[[1]]) && length(a[[1]]) > 3) a[[4]] <- 2000
    before <- get(".Random.seed", envir = globalenv())
    if (Sys.getenv("QUORVANE_FUZZ_TRACE") != "") message(routine, " seed ", seed)
    out <- tryCatch({
      utils::capture.output(r <- do.call(.Call, c(list(entry), a,
                                                  PACKAGE = "Quorvane")))
      check_result(r)
      "ok"
    }, error = function(e) {
      kind <- names(module_messages)[vapply(module_messages, grepl, TRUE,
                                            x = conditionMessage(e))]
      if (length(kind) == 0) {
        message(sprintf("%s seed %d: unexpected error: %s", routine, seed,
                        conditionMessage(e)))
        return("bad")
      }
      kind[1]
    })
    if (out %in% c("conversion", "release") &&
        !identical(before, get(".Random.seed", envir = globalenv()))) {
      message(sprintf("%s seed %d: a failed conversion moved the generator",
                      routine, seed))
      out <- "bad"
    }
    if (out == "bad") failures <- failures + 1L else counts[out] <- counts[out] + 1L
  }
  cat(sprintf("%-8s %5d calls: %s\n", routine, calls_per_routine,
              paste(names(counts), counts, sep = " ", collapse = ", ")))
}
if (failures > 0) stop(failures, " fuzz calls ended outside the allowed outcomes")
cat("fuzz: all calls ended with a result or a module error\n")
