# What a season asks of a SLURM cluster: the first 1000 intervals of the
# shared season at the site of its README with campaign()'s defaults
# (honest error bars: input_uncertainty()'s defaults, mc_share = 0.1,
# flagged intervals skipped) through batchtools_slurm, jobs of 4 cores
# and the default intervals per job, three jobs at a time on the test
# cluster's one node; one process with 12 threads on the same machine
# beside it. The jobs' peak memory is read from their logs (the package's
# template with its R wrapped by /usr/bin/time). Run against the test
# cluster:
#   QUORVANE_CLUSTER_COMMAND="Rscript bench/slurm_season.R" tools/test-cluster.sh
# Environment: QUORVANE_BENCH_ROWS (intervals, default 1000).
suppressPackageStartupMessages(library(Quorvane))
source("bench/common.R")
site <- season_site()
rows <- as.integer(Sys.getenv("QUORVANE_BENCH_ROWS", "1000"))
season <- honest_season(site, rows)
work <- tempfile("season")
dir.create(work)
options(future.cache.path = file.path(work, "registries"))
template <- file.path(work, "slurm.tmpl")
shipped <- readLines(system.file("templates", "slurm.tmpl", package = "Quorvane"))
writeLines(sub("^Rscript ", "/usr/bin/time -f 'peak-kB %M' Rscript ", shipped), template)
cores <- 4
run <- function() {
  campaign(season, site$sensors, site$lagoon, seed = 1, skip_flagged = TRUE)
}
cat(sprintf("%d intervals, campaign()'s defaults, load %.2f\n", rows, load_average()))

future::plan("sequential")
options(Quorvane.threads = 12)
t_one <- system.time(one <- run())[["elapsed"]]
options(Quorvane.threads = NULL)
ran <- length(unique(one$interval[is.na(one$skipped)]))
cat(sprintf("one process, 12 threads: %.1f s (%d intervals run), load %.2f\n",
            t_one, ran, load_average()))

future::plan(future.batchtools::batchtools_slurm, template = template,
             workers = 3, delete = "never",
             resources = list(ncpus = cores, memory = 2000, walltime = 3600))
t_slurm <- system.time(on_slurm <- run())[["elapsed"]]
stopifnot(identical(as.data.frame(on_slurm), as.data.frame(one)))
logs <- list.files(file.path(work, "registries"), "\\.log$", recursive = TRUE,
                   full.names = TRUE)
peaks <- unlist(lapply(logs, function(f) {
  line <- grep("^peak-kB ", readLines(f), value = TRUE)
  as.numeric(sub("peak-kB ", "", line)) / 1024
}))
cat(sprintf(paste0("SLURM, 3 jobs at a time of %d cores: %.1f s, the same table; ",
                   "%d jobs, peak memory of a job %.0f MB (median %.0f), load %.2f\n"),
            cores, t_slurm, length(peaks), max(peaks), stats::median(peaks),
            load_average()))
cat(sprintf("core-seconds per interval run: %.2f (SLURM), %.2f (one process)\n",
            t_slurm * 3 * cores / ran, t_one * 12 / ran))
