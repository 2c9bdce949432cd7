# The honest season side by side for installed versions of the package:
# the season of bench/season_uncertainty.R (input_uncertainty()'s
# defaults, mc_share = 0.1, flagged intervals skipped, 8 threads), its
# first rows, run in a process of its own for each library given, one
# after another on the same machine. Wall time, cores busy (CPU time over
# wall time and threads), peak memory, the sensitivities' stage on its
# own, and whether each table is identical to the last library's.
#   Rscript bench/season_speed.R rows library...
# e.g. a version installed with R CMD INSTALL -l <library> from its
# checkout, beside this checkout's.
args <- commandArgs(TRUE)
rows <- as.integer(args[1])
libraries <- args[-1]
source(file.path("bench", "common.R"))
threads <- as.numeric(Sys.getenv("QUORVANE_BENCH_THREADS", "8"))
child <- tempfile(fileext = ".R")
writeLines(c(
  "suppressPackageStartupMessages(library(Quorvane))",
  "source(file.path('bench', 'common.R'))",
  "a <- commandArgs(TRUE)",
  "options(mc.cores = as.numeric(a[3]), Quorvane.threads = as.numeric(a[3]))",
  "site <- season_site()",
  "season <- honest_season(site, as.integer(a[1]))",
  "# the runs as campaign() plans them (before campaign_plan(), by its parts)",
  "ns <- asNamespace('Quorvane')",
  "plan <- if (exists('campaign_plan', ns)) {",
  "  ns$campaign_plan(intervals = season, sensors = site$sensors,",
  "                   sources = site$lagoon, n = 50000, skip_flagged = TRUE)",
  "} else {",
  "  iv <- ns$check_intervals(season)",
  "  keep <- which(is.na(ns$missing_inputs(iv)) &",
  "                  is.na(ns$screened_out(iv, screening_limits())))",
  "  model <- list(kappa = 0.4, C0 = 3.1, step_fraction = 0.025, integrator = 'rk4')",
  "  list(intervals = iv, runs = ns$plan_runs(iv, keep, ns$as_sensor_list(site$sensors),",
  "    ns$as_sources(site$lagoon), 50000, NULL, 50, model, 1,",
  "    ns$engine_settings('threads', lateral = 'spread'), 'lateral'))",
  "}",
  "t_sens <- system.time(Quorvane:::run_sensitivities(plan$runs, plan$intervals,",
  "  input_uncertainty(), Quorvane:::as_sensor_list(site$sensors),",
  "  Quorvane:::as_sources(site$lagoon), 1000, 1))[['elapsed']]",
  "invisible(gc())",
  "writeLines('5', '/proc/self/clear_refs')",
  "cpu0 <- proc.time()",
  "res <- campaign(season, site$sensors, site$lagoon, n = 50000, seed = 1,",
  "                skip_flagged = TRUE, uncertainty = TRUE, mc_share = 0.1)",
  "cpu <- proc.time() - cpu0",
  "saveRDS(as.data.frame(res), a[2])",
  "cat(sprintf('%.1f %.2f %.0f %.1f\\n', cpu[['elapsed']],",
  "            (cpu[['user.self']] + cpu[['sys.self']]) / cpu[['elapsed']],",
  "            process_memory('VmHWM') / 1e6, t_sens))"), child)
cat(sprintf("Honest season, first %d intervals, %g threads, load %.2f\n", rows,
            threads, load_average()))
tables <- list()
for (lib in libraries) {
  out <- tempfile(fileext = ".rds")
  got <- system2(file.path(R.home("bin"), "Rscript"), c(child, rows, out, threads),
                 stdout = TRUE, env = paste0("R_LIBS=", lib))
  v <- as.numeric(strsplit(utils::tail(got, 1), " ")[[1]])
  tables[[lib]] <- readRDS(out)
  cat(sprintf(paste0("%-28s campaign %6.1f s, cores busy %.1f of %g (%3.0f %%), ",
                     "peak %4.0f MB; sensitivities alone %5.1f s; load %.2f\n"),
              basename(lib), v[1], v[2], threads, 100 * v[2] / threads, v[3], v[4],
              load_average()))
}
# Each table against the last library's, in the columns both have (an
# older version may have fewer).
last <- tables[[length(tables)]]
for (lib in utils::head(names(tables), -1)) {
  common <- intersect(names(tables[[lib]]), names(last))
  differ <- common[!vapply(common, function(k) identical(tables[[lib]][[k]], last[[k]]), TRUE)]
  cat(sprintf("%s: table %s the last one's%s\n", basename(lib),
              if (length(differ) == 0) "identical to" else "differs from",
              if (length(differ) == 0) "" else paste0(" in ", paste(differ, collapse = ", "))))
}
