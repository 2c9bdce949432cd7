\name{concentration_per_emission}
\alias{concentration_per_emission}
\title{Concentration per emission rate}
\description{
C/Q in s/m for every sensor-source pair: \eqn{(2/N) \sum 1/|w|} over the
touchdowns inside the source, \eqn{N} the number of trajectories released.
Point-in-polygon membership comes from \code{\link[mgcv]{in.out}}, after a
bounding-box filter, so millions of touchdowns are handled quickly.
}
\usage{
concentration_per_emission(td, sensors, sources, wind_direction)
}
\arguments{
  \item{td}{a catalogue from \code{\link{touchdowns}}, released at the sensors' height.}
  \item{sensors}{a sensor or a list of sensors (\code{\link{sensor_point}}, \code{\link{sensor_line}}).}
  \item{sources}{source polygons, as accepted by \code{\link{as_sources}}.}
  \item{wind_direction}{direction the wind blows from, degrees clockwise from north.}
}
\value{
A matrix of C/Q (s/m), one row per sensor and one column per source; the
numbers of touchdowns inside each source are in the attribute
\code{"touchdowns"}.
}
\examples{
set.seed(1)
td <- touchdowns(2, 0.3, -50, 0.02, n = 1000, fetch = 60)
field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
concentration_per_emission(td, sensor_point(45, 10, 2), field,
                           wind_direction = 270)
}
