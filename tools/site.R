# Builds the package's site offline (pkgdown) from the installed package:
# every article and every help page's example run. Fails on a warning,
# on a help page missing from the reference's groups, and on a link or
# an image within the site that leads nowhere.
#   Rscript tools/site.R [destination]
args <- commandArgs(TRUE)
suppressPackageStartupMessages(library(pkgdown))
options(warn = 1)
warned <- character()
destination <- if (length(args)) args[1] else "_build/site"

# The site's scripts (the navigation bar's, the table of contents', the
# copy buttons' and the search's) are always this project's minimal
# stand-ins (tools/site-offline), put in a cache of the build's own where
# pkgdown looks for them: the build never asks the web for anything, so
# it is the same on a machine with a way to the web and without.
# Any request the build might still make goes to a closed local port and
# fails at once, rather than asking an outside address.
Sys.setenv(http_proxy = "http://127.0.0.1:9", https_proxy = "http://127.0.0.1:9",
           HTTP_PROXY = "http://127.0.0.1:9", HTTPS_PROXY = "http://127.0.0.1:9",
           no_proxy = "", NO_PROXY = "")
cache <- normalizePath(file.path(dirname(destination), "site-cache"), mustWork = FALSE)
Sys.setenv(R_USER_CACHE_DIR = cache)
scripts <- list(
  list(dir = "headroom/0.11.0", files = c("headroom.min.js", "jQuery.headroom.min.js")),
  list(dir = "bootstrap-toc/1.0.1", files = "bootstrap-toc.min.js"),
  list(dir = "clipboard.js/2.0.11", files = "clipboard.min.js"),
  list(dir = "search/1.0.0", files = c("fuse.min.js", "autocomplete.jquery.min.js",
                                       "mark.min.js")))
stand_in <- c("headroom.min.js" = "headroom.min.js",
              "jQuery.headroom.min.js" = "jQuery.headroom.min.js",
              "bootstrap-toc.min.js" = "bootstrap-toc.min.js",
              "clipboard.min.js" = "clipboard.min.js", "fuse.min.js" = "search.js")
for (s in scripts) {
  dir <- file.path(cache, "R", "pkgdown", s$dir)
  dir.create(dir, recursive = TRUE, showWarnings = FALSE)
  for (f in s$files) {
    target <- file.path(dir, f)
    # Always the stand-ins, whatever an earlier build left there.
    unlink(target)
    if (f %in% names(stand_in)) {
      file.copy(file.path("tools", "site-offline", stand_in[[f]]), target)
    } else {
      file.create(target)
    }
  }
}
# Built afresh every time.
unlink(destination, recursive = TRUE)
withCallingHandlers({
  build_site(".", lazy = FALSE, examples = TRUE, install = FALSE, new_process = FALSE,
             devel = FALSE, preview = FALSE,
             override = list(destination = destination))
}, warning = function(w) {
  # The vignette's own engine (litedown) asks to be the renderer when
  # pkgdown renders it through rmarkdown: a note, not a fault of the page.
  if (grepl("render the document via litedown::fuse", conditionMessage(w))) {
    invokeRestart("muffleWarning")
  }
  warned <<- c(warned, conditionMessage(w))
})
if (length(warned)) {
  stop("the site's build warned:\n", paste0("- ", unique(warned), collapse = "\n"),
       call. = FALSE)
}

# The home page is the README, whose links point into the source tree
# (the articles' sources, NEWS.md): on the site they point to the pages
# made of them.
home <- file.path(destination, "index.html")
html <- readLines(home, warn = FALSE)
html <- gsub('href="vignettes/(articles/)?([A-Za-z0-9_-]+)\\.Rmd"', 'href="articles/\\2.html"', html)
html <- gsub('href="NEWS\\.(md|html)"', 'href="news/index.html"', html)
writeLines(html, home)

# Every href and src of every page that points into the site must lead to
# a file that is there.
pages <- list.files(destination, pattern = "\\.html$", recursive = TRUE, full.names = TRUE)
broken <- character()
for (page in pages) {
  html <- paste(readLines(page, warn = FALSE), collapse = "\n")
  targets <- regmatches(html, gregexpr("(href|src)=\"[^\"]*\"", html))[[1]]
  targets <- sub("^(href|src)=\"", "", sub("\"$", "", targets))
  targets <- targets[!grepl("^(https?:|mailto:|#|data:|javascript:)", targets) & nzchar(targets)]
  targets <- sub("[#?].*$", "", targets)
  targets <- utils::URLdecode(targets[nzchar(targets)])
  for (t in unique(targets)) {
    path <- if (startsWith(t, "/")) file.path(destination, t) else file.path(dirname(page), t)
    if (!file.exists(path)) broken <- c(broken, paste0(sub(paste0("^", destination, "/"), "", page), " -> ", t))
  }
}
if (length(broken)) {
  stop(length(broken), " link(s) within the site lead nowhere:\n",
       paste0("- ", utils::head(broken, 30), collapse = "\n"), call. = FALSE)
}
cat("site built in", destination, ":", length(pages), "pages, every link inside it found\n")
