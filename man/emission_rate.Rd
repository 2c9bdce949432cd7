\name{emission_rate}
\alias{emission_rate}
\title{Emission rates from concentrations}
\description{
For one source, \eqn{Q = (C - C_{bg}) / (C/Q)}. For several sensors and
sources, the least-squares solution of
\eqn{C_i - C_{bg,i} = \sum_j (C/Q)_{ij} Q_j}. An ill-posed system (fewer
sensors than sources, or a singular C/Q matrix) is refused.
}
\usage{
emission_rate(concentration, background, cq)
}
\arguments{
  \item{concentration}{measured concentration at each sensor (any unit, e.g. g/m3).}
  \item{background}{background concentration: one value or one per sensor.}
  \item{cq}{C/Q in s/m: a number for one sensor and one source, or a matrix
    with one row per sensor and one column per source, as returned by
    \code{\link{concentration_per_emission}}.}
}
\value{
The emission rate of each source, in the concentration unit times m/s
(g/m3 gives g/m2/s).
}
\examples{
emission_rate(1290, 1250, 0.8)   # one sensor, one source: 50
cq <- rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9))
emission_rate(c(1250 + 0.8 * 40 + 0.1 * 10, 1250 + 0.2 * 40 + 0.9 * 10),
              1250, cq)          # 40 and 10
}
