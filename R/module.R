# The compiled module as R sees it: what it must know of the module (read
# from the module itself), the choice of routine, one call, and a run over
# consecutive slices of trajectories that R can interrupt.

.module <- new.env(parent = emptyenv())

# The scalar argument order, the variant table, the domain top and the
# block of deviates, as the compiled code states them.
module_facts <- function() {
  if (is.null(.module$facts)) {
    .module$facts <- .Call("Quorvane_moduleFacts", PACKAGE = "Quorvane")
  }
  .module$facts
}

# Stable (and neutral) stratification for 1/L >= 0, unstable below.
regime_of <- function(L) if (1 / L >= 0) "stable" else "unstable"

# The routine of the variant table for a stratification and integrator.
module_routine <- function(L, integrator) {
  v <- module_facts()$variants
  v$routine[v$regime == regime_of(L) & v$integrator == integrator]
}

# The module's eleven scalar arguments, in its order, from the inputs of a
# run as touchdowns() names them.
module_scalars <- function(p) {
  values <- list(zRelease = p$height, uStar = p$ustar, invL = 1 / p$L,
                 z0 = p$z0, sigmaWRatio = p$sw_ustar,
                 sigmaURatio = p$su_ustar, sigmaVRatio = p$sv_ustar,
                 kappa = p$kappa, c0 = p$C0, stepFraction = p$step_fraction,
                 fetchLimit = p$fetch)
  unname(values[module_facts()$scalars])
}

# One call of the compiled routine; its progress lines are swallowed.
module_call <- function(routine, release, scalars) {
  utils::capture.output(res <- do.call(.Call, c(
    list(paste0("Quorvane_", routine), release$u, release$v, release$w),
    scalars, PACKAGE = "Quorvane")))
  res
}

# Wall time a slice aims at: short enough that R answers Ctrl-C between two
# slices well within a second, long enough that the calls cost nothing.
slice_seconds <- 0.2

# The next slice's size from the last one's: aimed at slice_seconds, grown
# at most fourfold at a time.
next_slice_size <- function(size, elapsed) {
  aim <- if (elapsed > 0) size * slice_seconds / elapsed else 4 * size
  as.integer(max(1, min(4 * size, floor(aim))))
}

# The trajectories of one run through consecutive calls of the routine on
# slices of the release vectors. Every trajectory starts with a fresh block
# of deviates, so the slices draw R's stream exactly as one call would: the
# catalogue (indices offset per slice) and the generator state afterwards
# are those of one call. Between slices R answers an interrupt. step(m) is
# called after each slice of m trajectories.
run_sliced <- function(routine, release, scalars, step = function(m) NULL) {
  n <- length(release$u)
  pieces <- list()
  done <- 0L
  size <- 16L
  while (done < n) {
    m <- min(size, n - done)
    idx <- done + seq_len(m)
    started <- proc.time()[["elapsed"]]
    piece <- module_call(routine, lapply(release, `[`, idx), scalars)
    size <- next_slice_size(m, proc.time()[["elapsed"]] - started)
    piece$Traj_IDOut <- piece$Traj_IDOut + done
    pieces[[length(pieces) + 1L]] <- piece
    done <- done + m
    step(m)
  }
  bind_columns(pieces)
}

# One list of columns from pieces with the same columns; each column's
# pieces are dropped once it is joined, so at most the joined columns and
# the pieces of one column are held twice.
bind_columns <- function(pieces) {
  nm <- names(pieces[[1]])
  cols <- lapply(nm, function(j) lapply(pieces, `[[`, j))
  rm(pieces)
  out <- vector("list", length(nm))
  for (j in seq_along(nm)) {
    out[[j]] <- unlist(cols[[j]], use.names = FALSE)
    cols[j] <- list(NULL)
  }
  stats::setNames(out, nm)
}

# One hand-made Euler step of each closure, with inputs whose logarithms,
# arc tangents and powers every libm rounds alike (z/z0 = 2, neutral
# unstable air), and the bits R's own arithmetic gives for them. A build
# that contracts a*b + c into fused multiply-adds, or uses fast math, gives
# other bits.
arithmetic_check_cases <- list(
  list(routine = "csFs", invL = 0.02, expected = c(
    0x1.5a9963e875d01p+0, -0x1.051b9e0605ca2p-1, 0x1.8109bc6fabbap-2,
    -0x1.7b3c690eac9bep-9, 0x1.1db1cf06e7415p-10, -0x1.a54b5a2149ee5p-11,
    -0x1.181b0ff523e1cp-9)),
  list(routine = "csFi", invL = 0, expected = c(
    0x1.5a9820dd8d1e6p+0, -0x1.051b9e0605ca2p-1, 0x1.8106ff69986dfp-2,
    -0x1.7d99cc718bf62p-9, 0x1.1f7aeb8558b35p-10, -0x1.a7ea687717254p-11,
    -0x1.19db3b41df4e6p-9)))

# The routines whose hand-made step differs from the known bits.
arithmetic_mismatches <- function() {
  state <- c(0.0625, 1.3, -0.4, 0.35)
  xi <- c(0.8, -1.3, 0.45)
  bad <- character()
  for (case in arithmetic_check_cases) {
    p <- list(height = 2, ustar = 0.31, L = 1 / case$invL, z0 = 0.03125,
              sw_ustar = 1.27, su_ustar = 2.45, sv_ustar = 1.9, kappa = 0.41,
              C0 = 3.1, step_fraction = 0.025, fetch = 100)
    got <- .Call("Quorvane_singleStep", case$routine, state, xi,
                 module_scalars(p), PACKAGE = "Quorvane")
    if (!identical(unname(got), case$expected)) bad <- c(bad, case$routine)
  }
  bad
}

check_arithmetic <- function() {
  bad <- arithmetic_mismatches()
  if (length(bad)) {
    warning("Quorvane's compiled arithmetic does not round as written (",
            paste(bad, collapse = ", "), " differ from the known result of a ",
            "test step), so its results are not reproducible bit for bit. ",
            "The likely cause is the compiler flags the package was built ",
            "with: fast math (-ffast-math, -Ofast) or floating-point ",
            "contraction (-ffp-contract=fast, or a compiler that does not ",
            "know -ffp-contract=off), e.g. in CXXFLAGS or CXX17FLAGS of ",
            "~/.R/Makevars. Reinstall the package without them.",
            call. = FALSE)
  }
  invisible(bad)
}
