# R's generator around the package's own use of it.

# Evaluates expr and puts R's generator back as it was: its kind and, if
# there was one, its state.
with_preserved_rng <- function(expr) {
  saved <- save_rng()
  on.exit(restore_rng(saved))
  expr
}

save_rng <- function() {
  list(kind = RNGkind(),
       seed = if (exists(".Random.seed", envir = globalenv(), inherits = FALSE))
         get(".Random.seed", envir = globalenv()))
}

restore_rng <- function(saved) {
  RNGkind(saved$kind[1], saved$kind[2], saved$kind[3])
  if (!is.null(saved$seed)) {
    assign(".Random.seed", saved$seed, envir = globalenv())
  } else if (exists(".Random.seed", envir = globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}

# A seed for the threaded engine's streams from R's generator, when the
# caller gives none: set.seed() then still makes a run reproducible.
draw_seed <- function() {
  as.numeric(sample.int(.Machine$integer.max, 1L) - 1L)
}

# A seed from the campaign's seed and a run's identity: a polynomial hash
# of its characters, exact in doubles, below 2^31 - 1.
identity_seed <- function(seed, identity) {
  h <- seed %% 2147483647
  for (code in utf8ToInt(identity)) h <- (h * 131 + code) %% 2147483647
  h
}
