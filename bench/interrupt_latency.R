# Interrupt latency of touchdowns(), either engine (the threaded one on 8
# threads): a long run in a child R process gets
# SIGINT 2 s after it starts; the child notes when R hands it the
# interrupt. Prints the latency per routine and repeat, with the machine's
# load. Run with the package installed:
#   Rscript bench/interrupt_latency.R [repeats]
suppressPackageStartupMessages(library(Quorvane))
args <- commandArgs(TRUE)
repeats <- if (length(args)) as.integer(args[1]) else 3L
rscript <- file.path(R.home("bin"), "Rscript")

latency <- function(integrator, L, engine) {
  dir <- tempfile("latency")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  script <- file.path(dir, "child.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(Quorvane))",
    "dir <- commandArgs(TRUE)",
    "writeLines(as.character(Sys.getpid()), file.path(dir, 'pid'))",
    "caught <- tryCatch({",
    sprintf(paste("  touchdowns(2, 0.35, %g, 0.03, n = %g, fetch = 120,",
                  "integrator = '%s', engine = '%s'%s)"),
            L, if (engine == "exact") 2e6 else 5e7, integrator, engine,
            if (engine == "threads") ", seed = 1, threads = 8" else ""),
    "  NA",
    "}, interrupt = function(e) as.numeric(Sys.time()))",
    "writeLines(format(caught, digits = 15), file.path(dir, 'caught.tmp'))",
    "file.rename(file.path(dir, 'caught.tmp'), file.path(dir, 'caught'))"),
    script)
  system2(rscript, c(script, dir), wait = FALSE, stdout = FALSE, stderr = FALSE,
          env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  while (!file.exists(file.path(dir, "pid"))) Sys.sleep(0.05)
  Sys.sleep(2)
  sent <- as.numeric(Sys.time())
  tools::pskill(as.integer(readLines(file.path(dir, "pid"))), tools::SIGINT)
  while (!file.exists(file.path(dir, "caught"))) Sys.sleep(0.01)
  as.numeric(readLines(file.path(dir, "caught"))) - sent
}

cases <- expand.grid(integrator = c("euler", "rk4"), L = c(40, -40),
                     engine = c("exact", "threads"), stringsAsFactors = FALSE)
rows <- list()
for (i in seq_len(nrow(cases))) {
  for (r in seq_len(repeats)) {
    load <- as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
    rows[[length(rows) + 1]] <- data.frame(
      routine = Quorvane:::module_routine(cases$L[i], cases$integrator[i]),
      engine = cases$engine[i], repeat_ = r,
      latency_s = latency(cases$integrator[i], cases$L[i], cases$engine[i]),
      load = load)
  }
}
out <- do.call(rbind, rows)
cat("Interrupt latency of touchdowns(): SIGINT 2 s into a long run\n")
print(format(out, digits = 3), row.names = FALSE)
cat(sprintf("largest: %.3f s (target: within 1 s)\n", max(out$latency_s)))
