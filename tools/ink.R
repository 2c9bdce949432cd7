# The share of a picture's pixels that differ from its commonest colour:
# how much a screenshot or a figure draws. Sourced by the scripts that
# check pictures (tools/screenshots.R, tests/app/browser.R), run from the
# repository root.
ink <- function(path) {
  img <- png::readPNG(path)
  if (length(dim(img)) == 2) img <- array(img, c(dim(img), 1))
  rgb <- round(img[, , seq_len(min(3, dim(img)[3])), drop = FALSE] * 255)
  key <- rgb[, , 1] * 65536 + (if (dim(rgb)[3] > 1) rgb[, , 2] * 256 else 0) +
    (if (dim(rgb)[3] > 2) rgb[, , 3] else 0)
  mean(key != as.numeric(names(which.max(table(key)))))
}
