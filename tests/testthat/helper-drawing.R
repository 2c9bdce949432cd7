# What a picture draws: expr drawn (as draws() does) with the device's
# display list kept, and the base graphics calls it made, each as its
# name and its arguments (points(): x and y; polygon(): x and y; text():
# x, y and labels; title(): main, xlab, ylab ...).
drawn_calls <- function(expr) {
  path <- tempfile(fileext = ".png")
  grDevices::png(path, width = 800, height = 600)
  on.exit(if (grDevices::dev.cur() > 1) grDevices::dev.off())
  grDevices::dev.control("enable")
  expect_no_warning(value <- force(expr))
  rec <- grDevices::recordPlot()
  grDevices::dev.off()
  calls <- lapply(rec[[1]], function(item) {
    args <- item[[2]]
    list(name = if (is.list(args) && length(args) &&
                    inherits(args[[1]], "NativeSymbolInfo")) args[[1]]$name else NA_character_,
         args = if (is.list(args)) args[-1] else list())
  })
  structure(calls, value = value)
}

# The arguments of the calls of one kind ("C_plotXY" for points and
# lines, "C_polygon", "C_text", "C_title", "C_segments", "C_image" ...).
calls_named <- function(calls, name) {
  lapply(Filter(function(cl) identical(cl$name, name), calls), `[[`, "args")
}
