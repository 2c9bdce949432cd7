# Where a campaign's tasks run: the future plan's workers, and the threads
# each worker gives the threaded engine. Workers call no R of the caller's
# session: what they need is gathered here, where the plan is known.

# What a worker needs to count its threads, gathered where the plan is
# known: options(Quorvane.threads) (read here: workers do not see the
# caller's options), this machine's name, and how many of the plan's
# workers run on each host ("." for this machine), or NULL where the plan
# does not say (a scheduler's jobs).
thread_share <- function() {
  list(fixed = getOption("Quorvane.threads"),
       caller = Sys.info()[["nodename"]], hosts = plan_hosts())
}

plan_hosts <- function() {
  s <- future::plan()
  if (inherits(s, "uniprocess") || inherits(s, "multisession") ||
      inherits(s, "multicore")) {
    return(c("." = future::nbrOfWorkers()))
  }
  if (!inherits(s, "cluster")) return(NULL)
  w <- tryCatch(eval(formals(s)$workers), error = function(e) NULL)
  hosts <- if (inherits(w, "cluster")) {
    vapply(w, function(node) if (is.null(node$host)) "localhost" else node$host, "")
  } else if (is.character(w)) w else if (is.numeric(w)) rep("localhost", w)
  if (is.null(hosts)) return(NULL)
  hosts[hosts %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])] <- "."
  c(table(hosts))
}

# Threads of one worker, counted on the worker: options(Quorvane.threads)
# where the caller set it, else the cores of the machine the worker runs
# on shared out over the plan's workers there (one worker per host where
# the plan does not say).
worker_threads <- function(share = thread_share()) {
  if (!is.null(share$fixed)) {
    return(check_count(share$fixed, "options(Quorvane.threads)"))
  }
  node <- Sys.info()[["nodename"]]
  key <- if (identical(node, share$caller)) "." else node
  sharing <- if (!is.null(share$hosts) && key %in% names(share$hosts)) {
    share$hosts[[key]]
  } else 1
  max(1L, as.integer(machine_cores() %/% sharing))
}

# This machine's cores as parallelly counts them (cgroups, schedulers,
# R CMD check's limit), but not the one core a future's worker is told to
# keep to (mc.cores = 1 there, against nested parallelism: the threads
# here are what this worker is given).
machine_cores <- function() {
  all <- parallelly::availableCores(which = "all")
  all <- all[!names(all) %in% "mc.cores"]
  max(1L, as.integer(min(all, na.rm = TRUE)))
}

# Whether the plan's workers are a scheduler's jobs (future.batchtools):
# each call's tasks then go into jobs that wait in a queue and start a
# new R, so a job should carry several tasks, and the caller's Ctrl-C does
# not reach them (an interrupted job was cancelled).
on_scheduler <- function() inherits(future::plan(), "batchtools")

# Tasks a scheduler's job carries: options(Quorvane.tasks_per_job) where
# set, else enough that the plan's workers (future.batchtools' `workers`,
# the jobs it keeps in the queue at once) take the tasks in one round,
# and at least 10: a job's start (queue, a new R, the package) costs
# seconds, as much as several intervals.
tasks_per_job <- function(tasks) {
  per_job <- getOption("Quorvane.tasks_per_job")
  if (!is.null(per_job)) {
    return(as.integer(check_count(per_job, "options(Quorvane.tasks_per_job)")))
  }
  max(10L, as.integer(ceiling(tasks / future::nbrOfWorkers())))
}

# f over tasks on the future plan's workers, in task order. On a
# sequential plan, in this process by lapply(): Ctrl-C then stops the
# task at once and reaches the caller as the interrupt it is (a
# sequential future would finish its other tasks first and report an
# error). On a scheduler, tasks_per_job() tasks a job.
map_tasks <- function(tasks, f, scheduling = 1) {
  if (inherits(future::plan(), "sequential")) return(lapply(tasks, f))
  if (on_scheduler()) {
    return(future.apply::future_lapply(tasks, f, future.seed = NULL,
                                       future.packages = "Quorvane",
                                       future.chunk.size = tasks_per_job(length(tasks))))
  }
  future.apply::future_lapply(tasks, f, future.seed = NULL,
                              future.packages = "Quorvane",
                              future.scheduling = scheduling)
}

# A worker's interrupt (a future's FutureInterruptError) signalled again
# as an interrupt, which handlers of interrupts see; then the same stop
# as Ctrl-C at the prompt.
resignal_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "interrupted", call = NULL)))
  invokeRestart("abort")
}
