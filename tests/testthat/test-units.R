# Units, round and point sources, and the forward use of C/Q.

test_that("mixing ratios become mass densities with the ideal gas law", {
  # 1 ppm of methane at 20 C and 1013.25 hPa: 16.04 * 101325 / (R 293.15)
  expect_equal(as.vector(mass_density(1, "ppm", molar_mass = 16.04, temperature = 293.15)),
               1e-6 * 101325 * 16.04 / (8.314462618 * 293.15))
  expect_equal(mass_density(1000, "ppb", 16.04, 293.15),
               mass_density(1, "ppm", 16.04, 293.15))
  expect_equal(as.vector(mass_density(1250, "ug/m3")), 1.25e-3)
  expect_error(mass_density(1, "ppm"), "needs the gas's molar_mass")
  expect_error(mass_density(1, "ppm", 16.04, 20), "temperature must be in K")
  # The usual spellings of a unit.
  ppm <- mass_density(1.9, "ppm", 16.04, 293.15)
  for (u in c("ppmv", "PPM", " ppm ")) {
    expect_equal(mass_density(1.9, u, 16.04, 293.15), ppm, label = u)
  }
  for (u in c("mg/m^3", "MG/M3", "mg/m\u00b3")) {
    expect_equal(as.vector(mass_density(1250, u)), 1.25, label = u)
  }
  expect_identical(as.vector(mass_density(2, "\u00b5g/m3")), 2e-6)
  # Densities keep their unit where it stays g/m3 (a subset, a background
  # taken off), and lose it in a product.
  d <- mass_density(c(1.9, 2.1), "ppm", 16.04, 293.15)
  expect_s3_class(d[2], "quorvane_density")
  expect_s3_class(d - d[1], "quorvane_density")
  expect_false(inherits(d * 1e6, "quorvane_density"))
  expect_identical(data.frame(C = d)$C, d)
  # A missing value in any vector gives NA in its row only.
  rows <- mass_density(c(1.9, NA, 2, 2.1), "ppm", 16.04, c(293, 294, NA, 295),
                       c(1e5, 1e5, 1e5, NA))
  expect_identical(is.na(rows), c(FALSE, TRUE, TRUE, TRUE))
  expect_identical(rows[1], mass_density(1.9, "ppm", 16.04, 293, 1e5))
  expect_identical(as.vector(mass_density(NA, "ppm", 16.04, 293)), NA_real_)
  expect_error(mass_density(1, "ppm", 16.04, c(293, -1)[2]), "temperature must be positive")
  expect_identical(is.na(roughness_length(c(4, NA), 0.4, Inf, height = 2)), c(FALSE, TRUE))
  expect_error(mass_density(1, "ppt"), 'unit must be one of "g/m3"')
  # Pressure in Pa; lengths that do not recycle silently.
  for (p in c(1013, 101.3)) {
    expect_error(mass_density(1, "ppm", 16.04, 293.15, pressure = p),
                 "pressure must be in Pa.*in hPa", label = p)
  }
  # One concentration (a background's) over many temperatures and
  # pressures: each row its own density, as one per row would give.
  temps <- c(290, 295, 300, 305); press <- c(1e5, 1e5, 9.8e4, 9.9e4)
  one <- mass_density(1.9, "ppm", 16.04, temperature = temps, pressure = press)
  expect_s3_class(one, "quorvane_density")
  expect_equal(one, mass_density(rep(1.9, 4), "ppm", 16.04, temps, press))
  expect_equal(as.vector(one), 1.9e-6 * press * 16.04 / (8.314462618 * temps))
  expect_length(mass_density(1.9, "ppm", 16.04, temps), 4)
  expect_error(mass_density(1.9, "ppm", 16.04, temps, press[1:3]),
               "temperature (4 values) and pressure (3 values)", fixed = TRUE)
  expect_error(mass_density(1:3, "ppm", 16.04, c(290, 291)),
               "temperature must have one value or one per value of x (3), not 2",
               fixed = TRUE)
  expect_equal(as.vector(mass_density(1:2, "ppm", 16.04, c(290, 300), c(1e5, 9e4))),
               1e-6 * (1:2) * c(1e5, 9e4) * 16.04 / (8.314462618 * c(290, 300)))
})

test_that("areas and totals of polygons, holes, circles and point sources", {
  sq <- data.frame(x = c(0, 20, 20, 0), y = c(0, 0, 20, 20))
  holed <- rbind(as.matrix(sq), c(NA, NA), cbind(c(5, 15, 15, 5), c(5, 5, 15, 15)))
  expect_equal(source_area(list(sq = sq, holed = holed)),
               c(sq = 400, holed = 300))
  # The area is what C/Q counts (points inside an odd number of rings):
  # a hole equal to its ring leaves nothing (a source without area, which
  # is refused), a "hole" larger than its ring is the outer ring,
  # whichever ring comes first and however they turn.
  ring <- function(a, b) cbind(c(a, b, b, a), c(a, a, b, b))
  gap <- c(NA, NA)
  rings <- list(
    equal = list(rbind(ring(0, 20), gap, ring(0, 20)), 0),
    equal_reversed = list(rbind(ring(0, 20), gap, ring(0, 20)[4:1, ]), 0),
    larger_hole = list(rbind(ring(5, 15), gap, ring(0, 20)), 300),
    nested_three = list(rbind(ring(0, 20), gap, ring(5, 15), gap, ring(8, 12)), 316),
    two_parts = list(rbind(ring(0, 10), gap, ring(20, 30)), 200))
  for (name in names(rings)) {
    if (rings[[name]][[2]] == 0) {
      expect_error(source_area(list(s = rings[[name]][[1]])),
                   "source 's' has no area \\(its rings cancel out", label = name)
    } else {
      expect_equal(source_area(list(s = rings[[name]][[1]])),
                   c(s = rings[[name]][[2]]), label = name)
    }
  }
  # Vertices on one line (or on one point) enclose nothing.
  for (flat in list(cbind(c(0, 10, 20), c(0, 5, 10)), cbind(c(3, 3, 4), c(1, 1, 1)))) {
    expect_error(as_sources(list(lagoon = flat)),
                 "source 'lagoon' has no area \\(its vertices lie on one line")
  }
  expect_equal(source_area(list(c = source_circle(0, 0, 10))), c(c = 100 * pi))
  expect_equal(source_area(list(p = source_point(3, 4, 0.5))), c(p = 0.25 * pi))
  q <- structure(c(sq = 40e-6), se = c(sq = 4e-6))
  tot <- source_total(q, list(sq = sq), "kg/day")
  expect_equal(as.vector(tot), 40e-6 * 400 * 86.4)
  expect_equal(as.vector(attr(tot, "se")), 4e-6 * 400 * 86.4)
  # Rates named for the sources are taken by name, in any order; names of
  # other sources are refused rather than used by position.
  two <- list(field = sq, barn = sq / 2)
  expect_equal(source_total(c(barn = 2, field = 1), two),
               c(field = 400, barn = 200), ignore_attr = TRUE)
  # Printed with its unit and error.
  shown <- utils::capture.output(print(source_total(
    structure(c(field = 1e-5, barn = 2e-5), se = c(field = 1e-6, barn = 3e-6)),
    two, "kg/day")))
  expect_match(shown[2], "field: 0.346 \\+/- 0.0346 kg/day")
  expect_error(source_total(c(feld = 1, barn = 2), two),
               "rate is named feld, barn but the sources are field, barn: no rate for field")
  # A circle is a source like any other.
  set.seed(3)
  td <- touchdowns(2, 0.35, -40, 0.03, n = 500, fetch = 60, engine = "exact")
  cq <- concentration_per_emission(td, sensor_point(50, 10, 2),
                                   list(lagoon = source_circle(20, 10, 10)), 270)
  expect_gt(cq[1, 1], 0)
})

test_that("concentrations follow from rates, with their standard error", {
  cq <- structure(rbind(a = c(field = 0.8, barn = 0.1), b = c(0.2, 0.9)),
                  se = matrix(c(0.08, 0.02, 0.01, 0.09), 2))
  rates <- c(field = 40, barn = 10)
  conc <- concentration_at(cq, rates, background = 1250)
  expect_equal(as.vector(conc), 1250 + c(33, 17))
  expect_equal(as.vector(attr(conc, "se")),
               sqrt(c(0.08^2 * 1600 + 0.01^2 * 100, 0.02^2 * 1600 + 0.09^2 * 100)))
  # Forward then inverse gives the rates back.
  back <- emission_rate(conc, 1250, cq)
  expect_equal(as.vector(back), as.vector(rates))
  expect_error(concentration_at(cq, c(1, 2, 3)), "one finite number per source")
  expect_equal(concentration_at(cq, c(barn = 10, field = 40), 1250), conc)
  expect_error(concentration_at(cq, c(feld = 40, barn = 10)), "no rate for field")
  expect_error(concentration_at(cq, c(field = NA, barn = 10)),
               "not NA for field", fixed = TRUE)
})
