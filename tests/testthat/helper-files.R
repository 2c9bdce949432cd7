# f(dir) with dir a file system of one page (4 kB), mounted for the call:
# a full disk for any file of more than a few kB. Where none can be
# mounted (not root, no tmpfs), skipped.
with_full_disk <- function(f) {
  skip_on_os(c("windows", "mac"))
  dir <- tempfile("full")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  mounted <- suppressWarnings(system2("mount", c("-t", "tmpfs", "-o", "size=4k", "tmpfs",
                                                 dir), stdout = FALSE, stderr = FALSE)) == 0
  skip_if_not(mounted, "no small file system can be mounted here")
  on.exit(system2("umount", dir), add = TRUE, after = FALSE)
  f(dir)
}
