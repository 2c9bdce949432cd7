# Looks at the built site as a user would: headless Chromium takes
# screenshots of the home page, two articles and a reference page at a
# desktop's and a phone's width, and reads each page as the browser
# renders it. Fails when a page is empty (a screenshot all background, or
# no text in the rendered page) or a figure is missing (an article
# without its pictures, or a picture that is not an image with content).
#   Rscript tools/screenshots.R [site] [output folder]
args <- commandArgs(TRUE)
site <- normalizePath(if (length(args) >= 1) args[1] else "_build/site", mustWork = TRUE)
out <- if (length(args) >= 2) args[2] else "_build/screenshots"
dir.create(out, recursive = TRUE, showWarnings = FALSE)
out <- normalizePath(out)
browser <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
browser <- browser[nzchar(browser)][1]
if (is.na(browser)) stop("no Chromium found (Debian's package chromium)", call. = FALSE)

pages <- c(home = "index.html", article = "articles/quorvane.html",
           reference = "reference/campaign.html", app = "articles/app.html")
# The least number of pictures each page must show (the app's article:
# its screenshots, which tests/app/browser.R takes).
pictures <- c(home = 1, article = 3, reference = 0, app = 5)
widths <- list(desktop = c(1280, 900), phone = c(390, 844))
chromium <- function(...) {
  profile <- tempfile("chromium-profile")
  on.exit(unlink(profile, recursive = TRUE))
  system2(browser, c("--headless", "--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                     "--no-first-run", paste0("--user-data-dir=", profile), ...),
          stdout = TRUE, stderr = FALSE)
}

source("tools/ink.R")

problems <- character()
for (p in names(pages)) {
  url <- paste0("file://", file.path(site, pages[[p]]))
  for (w in names(widths)) {
    shot <- file.path(out, sprintf("%s-%s.png", p, w))
    chromium(sprintf("--window-size=%d,%d", widths[[w]][1], widths[[w]][2]),
             paste0("--screenshot=", shot), url)
    if (!file.exists(shot)) {
      problems <- c(problems, sprintf("%s at %s width: no screenshot", pages[[p]], w))
      next
    }
    share <- ink(shot)
    cat(sprintf("%-24s %-7s %5.1f %% of the screen drawn  %s\n", pages[[p]], w,
                100 * share, shot))
    if (share < 0.02) {
      problems <- c(problems, sprintf("%s at %s width is empty (%.1f %% drawn)",
                                      pages[[p]], w, 100 * share))
    }
  }
  dom <- paste(chromium("--dump-dom", url), collapse = "\n")
  main <- sub("(?s).*<main[^>]*>(.*)</main>.*", "\\1", dom, perl = TRUE)
  text <- gsub("\\s+", " ", gsub("<[^>]+>", " ", main))
  if (nchar(text) < 500) {
    problems <- c(problems, sprintf("%s shows almost no text (%d characters)",
                                    pages[[p]], nchar(text)))
  }
  images <- regmatches(main, gregexpr("<img[^>]+src=\"[^\"]+\"", main))[[1]]
  images <- sub(".*src=\"([^\"]+)\".*", "\\1", images)
  images <- images[!grepl("^(https?:|data:)", images)]
  if (length(images) < pictures[[p]]) {
    problems <- c(problems, sprintf("%s shows %d picture(s), not the %d it has",
                                    pages[[p]], length(images), pictures[[p]]))
  }
  for (img in images) {
    path <- file.path(dirname(file.path(site, pages[[p]])), utils::URLdecode(img))
    # A blank picture has no ink at all; a sparse one (a few intervals'
    # rates with their bars) draws about 1 % of its pixels.
    ok <- file.exists(path) && tryCatch(ink(path) > 0.004, error = function(e) FALSE)
    if (!ok) problems <- c(problems, sprintf("%s: picture %s is missing or blank",
                                             pages[[p]], img))
  }
}
if (length(problems)) {
  stop("the site as a browser shows it:\n", paste0("- ", problems, collapse = "\n"),
       call. = FALSE)
}
cat("screenshots in", out, ": every page drawn, every picture there\n")
