# Field campaigns: many intervals, each at every sensor height, on R's
# future framework. campaign() is the list of its stages, each in a file of
# its own (campaign-<stage>.R): the plan (every check, the settings and a
# run record per interval and height), the sensitivities, the footprint's
# accumulator, the runs (direct or reusing catalogues, with the results on
# disk), the estimates, the uncertainty, and the table.

#' Emission estimates for a field campaign
#'
#' Runs every interval of a campaign for every sensor height, each run a
#' task on one worker's threads with the threaded engine (the default;
#' with the exact engine, in chunks of `chunk_size` trajectories), through
#' [future.apply::future_lapply()], so the same call runs sequentially, on
#' all cores of a workstation (`future::plan("multisession")`), on a cluster
#' or through an HPC scheduler, as the registered future plan says. A run's
#' random streams come from `seed` and the run's own identity: its
#' interval (by the `start` column where the table has one, else its row)
#' and its sensor height, never from the other intervals or sensors of the
#' call, so the result is the same for any number of workers, any backend
#' and any selection of intervals. With the exact engine each chunk has its
#' own L'Ecuyer-CMRG stream, so the chunk size is part of a run's identity
#' too (other chunk sizes give other, equally valid, catalogues). Runs go
#' in batches of intervals, each reduced to its rows as soon as it is done,
#' so memory does not grow with the number of intervals. An interval with
#' a missing `ustar`, `L`, `z0` or wind direction is skipped, its rows
#' flagged with the reason in `skipped`, and so is an interval whose inputs
#' the steps cannot integrate at one of its heights (see "Inputs the steps
#' can integrate" in [touchdowns()]). Progress is reported through
#' progressr, one bar over the whole campaign (wrap the call in
#' [progressr::with_progress()] to see it).
#'
#' @param intervals A data frame, one row per interval, with columns
#'   `ustar` (m/s), `L` (m), `z0` (m) and `wind_direction` (degrees from
#'   north), optionally `su_ustar`, `sv_ustar`, `sw_ustar`, a `fetch` (m),
#'   measured concentrations `C_<sensor name>` and the background
#'   `C_background` (or `C_background_<sensor name>`), their standard
#'   errors `C_<sensor name>_se` and `C_background_se` (or
#'   `C_background_<sensor name>_se`: an analyser's noise, in the
#'   concentrations' unit; NA or no column: none), and a `start`
#'   (POSIXct, or Date, one per interval: it seeds the interval's runs;
#'   text is refused, convert it with [as.POSIXct()] in the time zone it
#'   was logged in). An interval with a missing or invalid input is
#'   skipped, with the reason in `skipped` (and `note` of
#'   [sonic_inputs()] where it gave one); a concentration column that
#'   names no sensor, or concentrations without a background, are warned
#'   of.
#' @param sensors A sensor or a list of sensors.
#' @param background The name of an upwind analyser whose concentrations
#'   (the column `C_<name>`, and `C_<name>_se` where given) are the
#'   background of every sensor: they become `C_background` (and
#'   `C_background_se`, its error counted in every rate as the background's
#'   is). A sensor of that name is not run (it is the background, not a
#'   sensor of the plume). `NULL`: the intervals' own background columns.
#' @param deposition Dry deposition of the gas on the ground between the
#'   sources and the sensors (ammonia, say): `NULL` (the default) for an
#'   inert gas, else a deposition velocity in m/s (one, or one per
#'   interval), the name of an interval column of them, or
#'   [dry_deposition()] (a canopy
#'   resistance that each interval's own u*, L and z0 turn into its
#'   velocity by [deposition_velocity()]). `CQ` is then the deposited C/Q,
#'   from which the rates come, and `CQ_inert` the inert C/Q of the same
#'   touchdowns beside it; `vd` the interval's velocity. The runs and their
#'   catalogues are those of the inert gas (a reused catalogue serves any
#'   deposition: its cells do not depend on it); the results directory
#'   keys each interval by its deposition velocities, so an inert rerun
#'   never reads a deposited interval nor the other way round. With
#'   `uncertainty`, the deposition velocity's error (`deposition` of
#'   [input_uncertainty()]) is a part of the budget, and its systematic
#'   part a factor of the canopy resistance shared by the season. The
#'   sensitivities' catalogues are weighted alike (with the ground's
#'   deposition velocity at every touchdown, also inside a source that has
#'   its own: their lateral sums do not place touchdowns). A season footprint
#'   (`footprint`) is the inert one: where the touchdowns are, not what
#'   survives from them.
#' @param sources Source polygons, as accepted by [as_sources()].
#' @param n Trajectories per interval and sensor height.
#' @param chunk_size Trajectories per chunk.
#' @param fetch Fetch for every interval, m; by default a `fetch` column of
#'   `intervals` or, failing that, [derived_fetch()] of each interval and
#'   sensor height, from the sensors released at that height alone (so a
#'   sensor added to the call leaves the others' runs as they were).
#' @param fetch_margin Margin of the derived fetch, m.
#' @param seed Seed of the runs' random streams: of every chunk's
#'   L'Ecuyer-CMRG stream with the exact engine, of every run's trajectory
#'   streams with the threaded engine; a whole number from 0 to 2^31 - 1.
#' @param results A directory for the results of each interval as it
#'   completes (created if missing), or `NULL`. Rerunning the same call
#'   reads the intervals already there instead of running them again, so an
#'   interrupted campaign continues where it stopped and gives the table an
#'   uninterrupted run gives. A file holds an interval's C/Q (its
#'   dispersion results, not the concentrations' estimates, so new
#'   concentrations cost no trajectory) and is keyed by everything those
#'   depend on: the package's version, the sensors, the sources and every
#'   setting of the interval's runs (inputs, derived or given fetch, n,
#'   seed, engine and its settings, stopping rule, catalogue tolerance).
#'   Each file is named by its interval (its start, or its row) and a
#'   SHA-256 checksum of that key, and holds a checksum of its rows.
#'   With `uncertainty`, each interval's sensitivities are kept beside it
#'   in a file of their own ("sensitivities-..."), keyed as well by the
#'   interval's stated errors and `sensitivity_n`: a rerun with new
#'   concentrations, or a resumed season, does not make them again.
#'   Files are written whole or not at all (a write that fails stops the
#'   campaign, naming the file); a file that cannot be read, holds another
#'   interval or other settings, or rows that do not match their checksum,
#'   is named in a warning and its interval run again. The directory must
#'   be writable: that is checked before anything runs.
#' @param target_rse,pilot With the threaded engine, spend trajectories
#'   where they matter: each run starts with `pilot` trajectories (by
#'   default a tenth of `n`, at least 1000) and adds more until every C/Q
#'   above zero of its sensors has a relative standard error of at most
#'   `target_rse` (a fraction, e.g. 0.05; `pilot` at most `n`), or `n` is
#'   reached: each time about as many as the error so far says the target
#'   needs (the error shrinks as 1/sqrt(n)), at least a quarter more and at
#'   most four times as many as were run. A run whose C/Q are all
#'   negligible ends there: by the indicator, a pilot whose touchdowns fall
#'   in no source (C/Q = 0, with the bound `CQ_upper`); by the lateral
#'   estimator, whose C/Q is never exactly zero once a touchdown's
#'   cross-wind line crosses a source, a C/Q whose upper bound C/Q + 3 SE
#'   is below `negligible_cq` counts as none. Both `NULL` (the default):
#'   every run has `n` trajectories.
#' @param negligible_cq The C/Q (s/m) below which a sensor sees no plume:
#'   its rate and its interval are `NA`, flagged ("no plume at the
#'   sensor"), whatever its concentration would make of it (and so is
#'   a joint estimate none of whose sensors sees the plume: such a source
#'   leaves its interval's joint system, and the other sources are
#'   estimated from what is left). With a stopping rule, a run whose upper
#'   bound C/Q + 3 SE is below it stops there instead of driving the
#'   relative error of a vanishing C/Q down. The default, 1e-3 s/m, is a thousandth of what a sensor tens of
#'   metres downwind of a field sees in the plume (0.1 to 2 s/m): a
#'   concentration that no analyser tells from its background.
#' @param estimator How C/Q is made from the touchdowns, as for
#'   [concentration_per_emission()]: `"lateral"` (each touchdown's
#'   cross-wind position as its Gaussian; the default with the threaded
#'   engine, whose runs then follow the lateral spread and do not
#'   integrate v, `lateral = "spread"` of [touchdowns()]) or `"indicator"`
#'   (the default with the exact engine, which samples y only). The
#'   estimator is part of every run's settings (and of the results
#'   directory's key).
#' @param catalogues Reuse catalogues by similarity (threaded engine
#'   only): a store from [catalogue_store()], or `TRUE` for a new one in
#'   memory. Runs whose conditions lie within the store's tolerance of one
#'   another share one catalogue, released at u* = 1 m/s and scaled to
#'   each interval's u*, turned to its wind direction and cut to its fetch;
#'   a store with a directory keeps the catalogues for later campaigns and
#'   for a cluster's workers. The catalogues a run uses depend on its own
#'   conditions and the seed alone, so the table is the same whether they
#'   were built in this call or read back. The attribute `"catalogues"`
#'   counts the catalogues built, extended and reused, and the runs they
#'   served. `NULL` (the default): every run is its own.
#' @param footprint Accumulate each sensor's season footprint: `TRUE` for
#'   the default grid of [footprint_grid()], or such a grid. Every run adds
#'   its footprint (the C/Q of all its touchdowns on the map, spread across
#'   the wind by the lateral estimator) to its sensors' grids, as the run
#'   ends; the intervals the screening's u* and |L| limits keep are
#'   counted. Memory holds the grids, never the catalogues. Intervals read
#'   back from `results` are not in it (a warning says how many).
#'   [plot_footprint()] draws it; the attribute `"footprints"` holds it.
#' @param uncertainty How well the inputs are known: `TRUE` (the default)
#'   for the defaults of [input_uncertainty()], or its result (columns of
#'   `intervals` named there replace its values interval by interval);
#'   `FALSE` for the Monte Carlo and concentrations' errors alone.
#'   Every rate then gets its total standard error: `Q_se_total` and
#'   `Q_joint_se_total` combine the Monte Carlo error of C/Q, the
#'   concentrations' errors and each input's share of C/Q, and `budget`
#'   names the largest part of the joint estimate's variance (the
#'   attribute `"budget"` holds every part's share: `monte_carlo`,
#'   `concentration`, `ustar`, `su_ustar`, `sv_ustar`, `sw_ustar`,
#'   `stability`, `z0`, `wind_direction`). The shares come on the log
#'   scale (ln Q = ln(C - C_background) - ln C/Q): u* exactly (C/Q is
#'   proportional to 1/u* at fixed ratios); the wind direction by turning
#'   a catalogue one error either way; the sigma ratios, stability and z0
#'   from catalogues released one error away with the same random numbers
#'   as the unperturbed one (`sensitivity_n` trajectories each), shared by
#'   the runs of a cell of similar conditions (as in
#'   [sensor_placement()]) and evaluated with each run's own geometry;
#'   sigma_v/u* and the wind direction, which move a plume's edge, both
#'   ways (the root mean square of the two). A log deviation is taken at
#'   most as log(10): where a perturbation moves the plume off the sensor
#'   the rate is known to a factor of ten, not more. For a joint estimate
#'   every sensor's C/Q is perturbed at once (an interval's inputs are
#'   shared by its sensors) and the estimate solved again. The errors every
#'   interval shares (`systematic` of [input_uncertainty()]) enter the
#'   season's error of [summary()][summary.quorvane_campaign], through
#'   each joint estimate's shift (attribute `"systematic"`). With
#'   `catalogues`, each run served from its cell's catalogue is moved to
#'   its own inputs through the same sensitivities (to first order; the
#'   noise of the move is counted in `CQ_se`). Not kept in `results`:
#'   computed again on every call.
#' @param mc_share With `uncertainty` and the threaded engine: stop each
#'   run once the Monte Carlo variance of its C/Q is at most this share of
#'   the rates' variance from the inputs (0.1 for 10 %, the default), after
#'   a pilot; `n` is the ceiling; with `target_rse` too, whichever target
#'   is larger. A run whose inputs already make its estimate poor stops
#'   early instead of running to n. `NULL`: every run to `n` (or to
#'   `target_rse`). Left at its default, it plays no part where it cannot
#'   (the exact engine, `uncertainty = FALSE`); set, it needs both.
#' @param sensitivity_n Trajectories of each catalogue of the
#'   sensitivities.
#' @param level The level of the rates' intervals (`Q_lower`, `Q_upper`,
#'   the joint ones and the season's).
#' @param skip_flagged Leave out the intervals the screening flags for a
#'   low u* or a small |L| (their rows say so in `skipped`), as most
#'   analyses discard them anyway.
#' @param engine `"threads"` (the default) or `"exact"`, as for
#'   [touchdowns()]. With the threaded engine each run is one task whose
#'   trajectories run on the threads of one worker
#'   (`getOption("Quorvane.threads")` as the caller set it, or else the
#'   cores of the machine the worker runs on, counted there, shared out
#'   over the plan's workers on that machine), and `chunk_size` plays no
#'   part; with the exact engine every run is split into chunks of
#'   `chunk_size` trajectories, each from its own stream of R's generator.
#'   On a scheduler's plan (future.batchtools, e.g. with the package's
#'   SLURM template `system.file("templates", "slurm.tmpl", package =
#'   "Quorvane")`) the intervals go into jobs of
#'   `getOption("Quorvane.tasks_per_job")`, or else enough for one round
#'   of the plan's `workers` and at least 10; each job writes the
#'   intervals it finishes into `results`.
#' @param integrator,kappa,C0,step_fraction As for [touchdowns()]. The
#'   time step's bias of C/Q, shared by every interval, is counted in the
#'   season's systematic error as measured for the integrator and
#'   `step_fraction` (1.5 percent for the default Runge-Kutta at 0.025; see
#'   [input_uncertainty()]), not corrected.
#' @param screening Limits of the screening flags, from [screening_limits()].
#' @return A `quorvane_campaign` data frame (print, [summary()][summary.quorvane_campaign]
#'   and [plot()][plot.quorvane_campaign] methods) with one row per interval and sensor-source pair:
#'   `r dispersion_columns_text()`, the
#'   concentrations `C` and `C_background` with their standard errors
#'   `C_se` and `C_background_se`, `Q` (the emission rate from this pair
#'   alone) and `Q_se` (from the errors of C/Q, the concentration and the
#'   background), `Q_joint` (the least-squares rate of the source from all
#'   sensors of the interval that have a concentration, `NA` where that
#'   system is ill-posed; one background column is one measurement, its
#'   error shared by all sensors; a source that none of those sensors
#'   sees, C/Q below `negligible_cq` at each, is left out of the system,
#'   so that a source seen alone is estimated alone) and `Q_joint_se`,
#'   `in_joint` (whether the row's sensor took part in that estimate: it
#'   needs a measured concentration and background), `joint_correlation`
#'   (how far the sensors' C/Q fail to tell the source from the others
#'   solved with it: the multiple correlation of its rate with theirs, for
#'   two sources the magnitude of their rates' correlation, as equal
#'   errors at every sensor would make it; 1 where the system is
#'   singular, `NA` for a source estimated alone), with `uncertainty` `Q_se_total`,
#'   `Q_joint_se_total` and `budget` (see `uncertainty`), `Q_lower` and
#'   `Q_upper` (and `Q_joint_lower`, `Q_joint_upper`: the interval at
#'   `level` on the log scale, where an error of C/Q is a factor of the
#'   rate, from the total error where there is one; `NA` for a rate not
#'   above zero), `skipped` (why an interval was not run, `NA` if it
#'   was), the screening flags `too_close`, `low_ustar`, `small_L`,
#'   `flagged` (the pair's rate means nothing) and `flag_reason` (why:
#'   "low ustar", "small |L|", "too close", "no standard error",
#'   "trajectories ran away", "no plume at the sensor" where C/Q is below
#'   `negligible_cq`, "error larger than the rate" where its total
#'   relative error is above `max_total_rse` of [screening_limits()],
#'   "rate below zero"; `NA` where none holds), `large_error` (with
#'   `uncertainty`: the joint estimate's error is larger than that limit)
#'   and `joint_reason` (why the joint estimate means nothing or is
#'   missing: the interval's screening, "skipped", "no concentration
#'   measured", "sensors cannot tell the sources apart" (of several
#'   sources seen, whose system is singular), "sensors can hardly tell
#'   the sources apart" (their rates' correlation above `max_correlation`
#'   of [screening_limits()]: such rates are left out as that, not by
#'   their error or sign, since an error propagated to first order
#'   understates how far a nearly singular system throws them; both with
#'   the figure, e.g. "(rates' correlation 0.962)"), "no C/Q at the
#'   sensors" (of one), "no plume at the sensors" (no measuring sensor
#'   sees the source: it left the system), or a measuring sensor's or the
#'   estimate's own reason).
#'   A flagged rate keeps its value in the table (but for a rate of a
#'   negligible C/Q, which is `NA`) and is left out of
#'   [summary()][summary.quorvane_campaign], [source_total()] and the
#'   default [plot()][plot.quorvane_campaign]. Attributes: `"settings"`,
#'   `"budget"`, `"systematic"`, `"level"`, `"catalogues"`. With `footprint`, the
#'   attribute `"footprints"`: per sensor a `quorvane_footprint`, the mean
#'   footprint of the intervals counted (s/m per m2) with each source's
#'   share of their C/Q of all touchdowns.
#' @examples
#' iv <- field_trial$intervals[1:2, ]
#' # n = 400 keeps the example fast, and its estimates noisy (see the
#' # standard errors); real runs use the default 50000.
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 400,
#'                 chunk_size = 200)
#' res[, c("interval", "sensor", "CQ", "CQ_se", "Q", "Q_se", "flagged")]
#' \dontrun{
#' future::plan("multisession")          # all cores of this machine
#' progressr::with_progress(
#'   res <- campaign(field_trial$intervals, field_trial$sensors,
#'                   field_trial$source))
#' }
#' @export
campaign <- function(intervals, sensors, sources, n = 50000,
                     chunk_size = 500, fetch = NULL, fetch_margin = 50,
                     seed = 1, integrator = c("rk4", "euler"), kappa = 0.4,
                     C0 = 3.1, step_fraction = 0.025,
                     screening = screening_limits(),
                     engine = c("threads", "exact"), results = NULL,
                     target_rse = NULL, pilot = NULL, catalogues = NULL,
                     skip_flagged = FALSE, estimator = NULL,
                     negligible_cq = 1e-3, footprint = NULL,
                     uncertainty = TRUE, mc_share = 0.1,
                     sensitivity_n = 1000, level = 0.95, background = NULL,
                     deposition = NULL) {
  plan <- plan_campaign(c(as.list(environment()),  # checks, settings, run records
                          mc_share_given = !missing(mc_share)))
  sens <- stage_sensitivities(plan)               # perturbed C/Q per run and interval
  footprints <- stage_footprint(plan)             # the season footprint's accumulator
  ran <- stage_runs(plan, sens, footprints)       # draw, stop, reduce, results on disk
  est <- stage_estimates(plan, ran)               # C/Q -> rates, joint solve
  est <- stage_uncertainty(plan, est, sens)       # total errors and budgets
  new_campaign_result(plan, est, ran, footprints) # flags, settings, the table
}
