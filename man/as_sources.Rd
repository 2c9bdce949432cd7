\name{as_sources}
\alias{as_sources}
\title{Source areas}
\description{
Normalises source polygons to a named list of vertex matrices. A source is
a data frame (columns \code{x} and \code{y}) or a matrix of its vertices in
map coordinates (m); several sources come as a named list of them, or as
an sf object or geometry column of POLYGON or MULTIPOLYGON geometries
(read without calling sf). Holes and parts are kept as rings separated by
\code{NA} rows.
}
\usage{
as_sources(sources)
}
\arguments{
  \item{sources}{the source polygons.}
}
\value{A named list of two-column vertex matrices.}
\examples{
field <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
barn <- cbind(c(30, 40, 40, 30), c(0, 0, 8, 8))
str(as_sources(list(field = field, barn = barn)))
}
