# Campaigns: a run's result is its own (whatever else the call holds, in
# any order), and a campaign resumes from its results directory.

test_that("a run's result depends on its own identity, not on the call", {
  iv <- one_interval[c(1, 1, 1), c("ustar", "L", "z0", "wind_direction")]
  iv$L <- c(-40, -60, 50)
  iv$start <- as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15",
                           "2026-06-01 10:30"), tz = "UTC")
  line <- sensor_line(c(40, 40), c(-10, 30), 1.5, name = "line")
  upwind <- sensor_point(-20, 10, 3, name = "upwind")
  alone <- campaign(iv, line, field, n = 300, chunk_size = 100, fetch = 60, engine = "exact")
  with_other <- campaign(iv, list(line, upwind), field, n = 300,
                         chunk_size = 100, fetch = 60, engine = "exact")
  expect_identical(with_other$CQ[with_other$sensor == "line"], alone$CQ)
  # A derived fetch is the run's own: a sensor farther downwind, at
  # another height, has a longer one and changes nothing of the line's.
  far <- sensor_point(90, 10, 3, name = "far")
  derived <- campaign(iv, line, field, n = 300, chunk_size = 100, engine = "exact")
  with_far <- campaign(iv, list(line, far), field, n = 300, chunk_size = 100, engine = "exact")
  mine <- with_far$sensor == "line"
  expect_identical(with_far[mine, c("fetch", "CQ")],
                   derived[, c("fetch", "CQ")], ignore_attr = TRUE)
  expect_true(all(with_far$fetch[!mine] > with_far$fetch[mine]))
  # The intervals in another order, or one of them alone: the same rows.
  shuffled <- campaign(iv[c(3, 1, 2), ], line, field, n = 300,
                       chunk_size = 100, fetch = 60, engine = "exact")
  expect_identical(shuffled$CQ[order(shuffled$start)], alone$CQ)
  expect_identical(campaign(iv[2, ], line, field, n = 300, chunk_size = 100,
                            fetch = 60, engine = "exact")$CQ, alone$CQ[2])
  # Threaded runs too.
  t1 <- campaign(iv, line, field, n = 300, fetch = 60, engine = "threads")
  t2 <- campaign(iv[3:1, ], line, field, n = 300, fetch = 60,
                 engine = "threads")
  expect_identical(t2$CQ[order(t2$start)], t1$CQ)
})

test_that("a campaign resumes from its results directory", {
  iv <- one_interval[c(1, 1, 1), ]
  iv$L <- c(-40, -60, 50)
  iv$start <- as.POSIXct(c("2026-06-01 10:00", "2026-06-01 10:15",
                           "2026-06-01 10:30"), tz = "UTC")
  dir <- tempfile("results")
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  whole <- campaign(iv, near_sensor, field, n = 300, chunk_size = 100,
                    fetch = 40, engine = "exact")
  # Stopped after two intervals: those two are on disk.
  part <- campaign(iv[1:2, ], near_sensor, field, n = 300, chunk_size = 100,
                   fetch = 40, results = dir, engine = "exact")
  expect_length(list.files(dir, "^interval-.*\\.rds$"), 2)
  expect_length(list.files(dir, "partial"), 0)
  # The same call again, now with all three: two read back, one run.
  resumed <- campaign(iv, near_sensor, field, n = 300, chunk_size = 100,
                      fetch = 40, results = dir, engine = "exact")
  expect_identical(resumed, whole)
  expect_length(list.files(dir, "^interval-.*\\.rds$"), 3)
  # Other settings do not read those files.
  other <- campaign(iv, near_sensor, field, n = 300, chunk_size = 100,
                    fetch = 40, results = dir, seed = 2, engine = "exact")
  expect_false(identical(other$CQ, whole$CQ))
})
