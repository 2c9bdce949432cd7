\name{derived_fetch}
\alias{derived_fetch}
\title{Fetch from the geometry}
\description{
The largest upwind distance, along the wind, of any source vertex from any
point of the sensors, plus a margin: the fetch within which every
trajectory that could touch down inside a source can do so.
}
\usage{
derived_fetch(sensors, sources, wind_direction, margin = 50)
}
\arguments{
  \item{sensors}{a sensor or a list of sensors.}
  \item{sources}{source polygons, as accepted by \code{\link{as_sources}}.}
  \item{wind_direction}{direction the wind blows from, degrees clockwise from north.}
  \item{margin}{added to the largest upwind distance, m.}
}
\value{The fetch in m, at least \code{margin}.}
\examples{
derived_fetch(field_trial$sensors, field_trial$source, wind_direction = 270)
}
