# Turning profiles and allele frequencies as users hold them into the integer
# index matrices and frequency matrices that the native routines take.
#
# The two layers check different things. The native routines can be called
# directly, so each checks what keeps it inside its memory (shapes, lengths,
# index ranges, counts that fit) and fails with a terse message naming the
# argument. This layer checks what makes a result meaningful, before
# anything runs natively, and names what the user wrote: the profile, locus
# and allele of a label missing from the frequencies or of frequency 0,
# loci the frequencies lack, frequencies that are not finite or not
# positive, weights, thresholds and words of the wrong kind.

# Checks of arguments shared by the user-level functions.

check_theta <- function(theta) {
  if (!is.numeric(theta) || length(theta) != 1L || is.na(theta))
    stop2("'theta' must be a single number in [0, 1)")
  if (theta < 0 || theta >= 1)
    stop2(sprintf("'theta' must lie in [0, 1); got %s", format(theta)))
  as.double(theta)
}

check_flag <- function(x, arg) {
  if (!is.logical(x) || length(x) != 1L || is.na(x))
    stop2(sprintf("'%s' must be TRUE or FALSE", arg))
  x
}

# One of a set of words, as match.arg() takes it (the default vector stands
# for its first word), with an error that names the argument.
check_choice <- function(x, choices, arg) {
  if (identical(x, choices)) return(choices[1L])
  if (!is.character(x) || length(x) != 1L || is.na(x))
    stop2(sprintf("'%s' must be one of %s", arg, quote_list(choices, 10L)))
  hit <- pmatch(x, choices)
  if (is.na(hit))
    stop2(sprintf("'%s' must be one of %s; got '%s'", arg, quote_list(choices, 10L), x))
  choices[hit]
}

# How a locus typed with one allele and one blank is read: as a homozygote
# (lab exports write a/a as "a" and a blank) or as one allele and one
# missing (a dropped-out allele).
one_allele_readings <- c("homozygote", "missing")

# The reading a call asks for: the one its caller wrote, or NULL when the
# caller left `one_allele` out (evaluated in the caller's frame, which must
# be the function the user called: an argument with a default passed on to
# another function is no longer missing there, so the resolved value, NULL
# included, is what is passed on). NULL keeps a profile set's own reading,
# the one chosen when it was read, and reads anything else the way lab
# exports write it, as homozygotes.
one_allele_setting <- function(one_allele, env = parent.frame()) {
  if (eval(quote(missing(one_allele)), env) || is.null(one_allele)) return(NULL)
  check_choice(one_allele, one_allele_readings, "one_allele")
}
default_one_allele <- "homozygote"

check_count <- function(x, arg, min = 1) {
  if (!is.numeric(x) || length(x) != 1L || is.na(x) || x != round(x) || x < min)
    stop2(sprintf("'%s' must be a whole number of at least %s; got %s",
                  arg, format(min), paste(format(x), collapse = ", ")))
  x
}

# "1 locus", "2 loci": the word for a count.
plural <- function(n, one, many) if (n == 1) one else many
count_loci <- function(n) paste(format(n), plural(n, "locus", "loci"))
