\name{plot_footprint}
\alias{plot_footprint}
\title{Footprint plot}
\description{
Shows where the measured gas comes from: the touchdown density on the map,
each touchdown weighted by \eqn{2/(N|w|)} (its contribution to C/Q per unit
source area), with the sources, the sensor and an arrow along the wind.
Base graphics only.
}
\usage{
plot_footprint(td, sensor, sources = NULL, wind_direction, cell = 2,
               xlim = NULL, ylim = NULL, ...)
}
\arguments{
  \item{td}{a catalogue from \code{\link{touchdowns}}.}
  \item{sensor}{the sensor the catalogue was released for.}
  \item{sources}{source polygons, as accepted by \code{\link{as_sources}}, or \code{NULL}.}
  \item{wind_direction}{direction the wind blows from, degrees clockwise from north.}
  \item{cell}{size of the grid cells, m.}
  \item{xlim, ylim}{map extent, m; by default the sources, the sensor and the
    nearer 95 percent of the footprint.}
  \item{...}{passed to \code{\link[graphics]{image}}.}
}
\value{The gridded density (a list of \code{x}, \code{y} and \code{z}), invisibly.}
\examples{
set.seed(1)
td <- touchdowns(2, 0.3, -50, 0.02, n = 1000, fetch = 60)
field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
plot_footprint(td, sensor_point(45, 10, 2), field, wind_direction = 270)
}
