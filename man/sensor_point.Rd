\name{sensor_point}
\alias{sensor_point}
\alias{sensor_line}
\alias{print.quorvane_sensor}
\title{Sensors in map coordinates}
\description{
A point sensor samples at one place. A line sensor (an open-path
instrument) averages along its path: the trajectories' release points are
spread evenly along it. Map coordinates are in metres, x east and y north.
}
\usage{
sensor_point(x, y, height, name = "point")
sensor_line(x, y, height, name = "line")
}
\arguments{
  \item{x, y}{map coordinates, m: one point, or for a line sensor the two
    end points of the path.}
  \item{height}{height above ground, m.}
  \item{name}{a label for tables.}
}
\value{An object of class \code{quorvane_sensor}.}
\examples{
sensor_point(60, 10, height = 2)
sensor_line(c(50, 50), c(-30, 50), height = 1.5, name = "open path")
}
