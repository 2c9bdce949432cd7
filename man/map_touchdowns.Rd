\name{map_touchdowns}
\alias{map_touchdowns}
\title{Touchdowns on the map}
\description{
Turns a wind-aligned touchdown catalogue onto map coordinates for one
sensor and one wind direction (where the wind blows from, degrees
clockwise from north).
}
\usage{
map_touchdowns(td, sensor, wind_direction)
}
\arguments{
  \item{td}{a catalogue from \code{\link{touchdowns}}.}
  \item{sensor}{a sensor from \code{\link{sensor_point}} or \code{\link{sensor_line}}.}
  \item{wind_direction}{direction the wind blows from, degrees clockwise from north.}
}
\value{A data frame of \code{x}, \code{y} (map, m) and \code{w} (m/s), one row per touchdown.}
\examples{
set.seed(1)
td <- touchdowns(2, 0.3, -50, 0.02, n = 300, fetch = 30)
head(map_touchdowns(td, sensor_point(0, 0, 2), wind_direction = 270))
}
