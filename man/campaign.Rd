\name{campaign}
\alias{campaign}
\title{Emission estimates for a field campaign}
\description{
Runs every interval of a campaign for every sensor height, splits each run
into fixed-size chunks of trajectories and evaluates them through
\code{\link[future.apply]{future_lapply}}: the same call runs sequentially,
on all cores of a workstation (\code{future::plan("multisession")}), on a
cluster of machines or through an HPC scheduler, as the registered future
plan says. Each chunk draws from its own L'Ecuyer-CMRG stream derived from
\code{seed}, so the result is the same for any number of workers and any
backend, and the caller's random stream is left as it was. Progress is
reported through progressr: wrap the call in
\code{progressr::with_progress()} (or set global handlers) for one bar over
all chunks; the compiled module's own progress lines are not shown.
Screening flags are set, never used to drop rows.
}
\usage{
campaign(intervals, sensors, sources, n = 50000, chunk_size = 500,
         fetch = NULL, fetch_margin = 50, seed = 1,
         integrator = c("rk4", "euler"), kappa = 0.4, C0 = 3.1,
         step_fraction = 0.025, screening = screening_limits())
}
\arguments{
  \item{intervals}{a data frame, one row per interval, with columns
    \code{ustar} (m/s), \code{L} (m), \code{z0} (m) and \code{wind_direction}
    (degrees clockwise from north, where the wind blows from); optionally
    \code{su_ustar}, \code{sv_ustar}, \code{sw_ustar}, \code{start}, a
    \code{fetch} (m), the measured concentrations \code{C_<sensor name>}
    and the background \code{C_background} (or
    \code{C_background_<sensor name>}).}
  \item{sensors}{a sensor or a list of sensors (\code{\link{sensor_point}}, \code{\link{sensor_line}}).}
  \item{sources}{source polygons, as accepted by \code{\link{as_sources}}.}
  \item{n}{trajectories per interval and sensor height.}
  \item{chunk_size}{trajectories per chunk.}
  \item{fetch}{fetch for every interval, m; by default the \code{fetch}
    column of \code{intervals} or, failing that,
    \code{\link{derived_fetch}} of each interval.}
  \item{fetch_margin}{margin of the derived fetch, m.}
  \item{seed}{seed of the chunks' random streams.}
  \item{integrator, kappa, C0, step_fraction}{as for \code{\link{touchdowns}}.}
  \item{screening}{limits of the screening flags, from \code{\link{screening_limits}}.}
}
\value{
A data frame with one row per interval and sensor-source pair: the
interval (and its \code{start}), \code{sensor}, \code{source},
\code{height}, the \code{fetch} used, \code{n}, \code{CQ} (s/m), the
number of \code{touchdowns} inside the source, the concentrations \code{C}
and \code{C_background}, \code{Q} (the emission rate from this pair alone),
\code{Q_joint} (the least-squares rate of the source from all sensors of
the interval, \code{NA} where that system is ill-posed) and the flags
\code{too_close}, \code{low_ustar}, \code{small_L} and \code{flagged}.
}
\examples{
iv <- field_trial$intervals[1:2, ]
res <- campaign(iv, field_trial$sensors, field_trial$source, n = 400,
                chunk_size = 200)
res[, c("interval", "sensor", "CQ", "Q", "Q_joint", "flagged")]
\dontrun{
future::plan("multisession")          # all cores of this machine
progressr::with_progress(
  res <- campaign(field_trial$intervals, field_trial$sensors,
                  field_trial$source))
}
}
