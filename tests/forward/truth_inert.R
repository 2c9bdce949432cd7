# Forward-model C/Q of the six inert validation cases: a 20 m strip
# ending 20 or 50 m upwind of a sensor at 2 m, L = 500, 20 and -20 m,
# ustar = 0.3 m/s, z0 = 0.02 m, at two forward steps (0.005 and 0.0025 of
# the Lagrangian time scale) to show that the forward step's own bias is
# below the Monte Carlo error.
# Usage: Rscript tests/forward/truth_inert.R [out.rds] [M] [cores] [steps]
# (from the work tree's top); steps comma-separated, M particles at the
# first and M/2 at the others.
args <- commandArgs(TRUE)
out <- if (length(args) >= 1) args[1] else "_build/forward_truth.rds"
M <- if (length(args) >= 2) as.numeric(args[2]) else 4e5
cores <- if (length(args) >= 3) as.integer(args[3]) else 8L
steps <- if (length(args) >= 4) as.numeric(strsplit(args[4], ",")[[1]]) else
  c(0.005, 0.0025)
source("tests/forward/forward_model.R")
cases <- expand.grid(D = c(20, 50), L = c(500, 20, -20))
res <- list()
for (i in seq_len(nrow(cases))) {
  for (sf in steps) {
    m <- if (sf == steps[1]) M else M / 2
    r <- forward_cq(zs = 2, D = cases$D[i], Ls = 20, ustar = 0.3,
                    L = cases$L[i], z0 = 0.02, M = m, step_fraction = sf,
                    seed = 1000 * i + round(1 / sf), cores = cores)
    res[[length(res) + 1]] <- data.frame(D = cases$D[i], L = cases$L[i],
      step_fraction = sf, M = r$M, cq = r$cq, se = r$se, steps = r$steps,
      seconds = r$seconds)
    print(tail(res[[length(res)]], 1), row.names = FALSE)
  }
}
res <- do.call(rbind, res)
saveRDS(res, out)
cat("load:", system("uptime", intern = TRUE), "\n")
