\name{screening_limits}
\alias{screening_limits}
\title{Screening limits}
\description{
Limits of the screening flags that \code{\link{campaign}} sets on each row.
Flagged rows are kept and marked, never dropped.
}
\usage{
screening_limits(min_ustar = 0.15, min_abs_L = 2, min_distance_heights = 10)
}
\arguments{
  \item{min_ustar}{friction velocity (m/s) below which an interval is
    flagged \code{low_ustar}: weak, intermittent turbulence.}
  \item{min_abs_L}{magnitude of the Obukhov length (m) below which an
    interval is flagged \code{small_L}: strongly stable or unstable
    conditions where the Monin-Obukhov profiles fail.}
  \item{min_distance_heights}{a sensor closer to a source than this many
    sensor heights, or inside it, is flagged \code{too_close}: the plume
    has not grown into the surface layer the model assumes.}
}
\value{A list of the limits.}
\examples{
screening_limits(min_ustar = 0.1)
}
