# Distributions of a product of independent per-locus factors, such as a
# kinship index over many loci: exact enumeration, exact tail probabilities,
# reduction to fewer points, and a stepwise product that stays bounded.

# Outcomes with equal values pooled, probabilities of 0 dropped, ascending.
pool_outcomes <- function(value, prob) {
  keep <- prob > 0
  value <- value[keep]
  prob <- prob[keep]
  u <- sort(unique(value))
  p <- as.vector(rowsum(prob, match(value, u), reorder = TRUE))
  data.frame(value = u, prob = p)
}

# Per-locus outcomes as lists of value and probability (with their sum and
# where the locus is, for messages), checked: values finite and not
# negative, probabilities finite and not negative.
read_factors <- function(factors, arg = "factors") {
  if (is.data.frame(factors) || inherits(factors, "product_dist")) factors <- list(factors)
  if (!is.list(factors) || length(factors) == 0L)
    stop2(sprintf(paste0("'%s' must be a list with one distribution per locus ",
                         "(data frames with columns 'value' and 'prob')"),
                  arg))
  loci <- names(factors)
  if (is.null(loci)) loci <- paste0("locus ", seq_along(factors))
  out <- lapply(seq_along(factors), function(j) {
    f <- factors[[j]]
    where <- sprintf("'%s' at %s", arg,
                     if (is.null(names(factors))) loci[j] else sprintf("locus '%s'", loci[j]))
    if (!is.list(f))
      stop2(sprintf(paste0("%s must be a data frame with columns 'value' and 'prob' ",
                           "(or a list with 'x' and 'fx'); got %s"),
                    where, describe_object(f)))
    value <- if (!is.null(f[["value"]])) f[["value"]] else f[["x"]]
    prob <- if (!is.null(f[["prob"]])) f[["prob"]] else f[["fx"]]
    if (!is.numeric(value) || !is.numeric(prob))
      stop2(sprintf("%s needs numeric 'value' and 'prob' (or 'x' and 'fx')", where))
    if (length(value) != length(prob))
      stop2(sprintf("%s has %d values but %d probabilities", where, length(value), length(prob)))
    bad <- which(is.na(value) | !is.finite(value) | value < 0)
    if (length(bad))
      stop2(sprintf("%s: values must be finite and not negative; value %d is %s",
                    where, bad[1L], format(value[bad[1L]])))
    bad <- which(is.na(prob) | !is.finite(prob) | prob < 0)
    if (length(bad))
      stop2(sprintf("%s: probabilities must be finite and not negative; probability %d is %s",
                    where, bad[1L], format(prob[bad[1L]])))
    if (!any(prob > 0))
      stop2(sprintf("%s has no outcome with a positive probability", where))
    o <- pool_outcomes(as.double(value), as.double(prob))
    zero <- o$value == 0
    list(value = o$value[!zero], prob = o$prob[!zero], zero = sum(o$prob[zero]),
         total = sum(o$prob), where = where)
  })
  names(out) <- loci
  out
}

# How far the probabilities of a locus may sum from 1. Factors computed in
# double and divided by their sum, as kinship_factors() gives them, miss 1
# by about 1e-15; weights that do not sum to 1 (counts, a locus left
# unnormalised, a value typed wrong) miss it by far more, and would make
# every result something other than a probability (a "tail probability"
# above 1, or short of the true one).
factor_sum_tolerance <- 1e-9

# The loci of read_factors() with their sums checked: a locus within the
# tolerance of 1 is taken as it is (so that results are the same bit for bit
# whatever `normalise` says); one further off is an error naming it or,
# with `normalise`, is divided by its sum.
checked_sums <- function(f, normalise) {
  normalise <- check_flag(normalise, "normalise")
  for (j in seq_along(f)) {
    total <- f[[j]]$total
    if (abs(total - 1) <= factor_sum_tolerance) next
    if (!normalise)
      stop2(sprintf(paste0("%s: the probabilities sum to %s, not 1 (within %s), so the ",
                           "results would not be probabilities; divide them by their sum, ",
                           "or pass normalise = TRUE to have each such locus divided by it"),
                    f[[j]]$where, format(total, digits = 10L),
                    format(factor_sum_tolerance)))
    f[[j]]$prob <- f[[j]]$prob / total
    f[[j]]$zero <- f[[j]]$zero / total
    f[[j]]$total <- 1
  }
  f
}

# The outcome layout the enumeration routines take, for loci with at least
# one positive value each.
outcome_layout <- function(f) {
  n <- vapply(f, function(l) length(l$value), integer(1))
  rows <- max(n)
  values <- matrix(1, rows, length(f))
  probs <- matrix(1, rows, length(f))
  for (j in seq_along(f)) {
    values[seq_len(n[j]), j] <- f[[j]]$value
    probs[seq_len(n[j]), j] <- f[[j]]$prob
  }
  # The enumeration divides by every value and probability it has used, so
  # they must all be finite, positive and normal.
  for (m in list(values, probs)) {
    if (!.Call(Tavrolin_Zallfinitepos, as.vector(m), 1L, length(m)))
      stop2("per-locus values and probabilities must be finite and not so small ",
            "that they cannot be divided by")
  }
  list(values = values, probs = probs, first = integer(length(f)), end = as.integer(n),
       combinations = prod(as.double(n)))
}

# Probability that the product is 0: some locus takes the value 0.
zero_mass_of <- function(f) {
  totals <- vapply(f, `[[`, 0, "total")
  zeros <- vapply(f, `[[`, 0, "zero")
  max(0, prod(totals) - prod(totals - zeros))
}

# What an argument is, for messages: "a numeric vector of length 2".
describe_object <- function(x) {
  if (is.null(x)) return("NULL")
  kind <- if (is.numeric(x)) "numeric" else class(x)[1L]
  sprintf("a %s %s of length %d", kind, if (is.atomic(x)) "vector" else "object", length(x))
}

method_code <- function(method) {
  c(first = 1L, last = 2L, mean = 3L)[[check_choice(method, c("mean", "first", "last"), "method")]]
}

new_dist <- function(res, ...) structure(res, class = "product_dist", ...)

# The enumeration sizes its event list with a 32-bit count.
enumeration_limit <- .Machine$integer.max

check_max_events <- function(max_events) {
  check_count(max_events, "max_events")
  if (max_events > enumeration_limit)
    stop2(sprintf(paste0("'max_events' is %s, above %s (2^31 - 1), ",
                         "the most events one enumeration can hold"),
                  format(max_events), format(enumeration_limit, big.mark = ",")))
  max_events
}

limit_error <- function(nloci, combinations, max_events, instead) {
  stop2(sprintf(paste0("the product over these %s has %s combinations, ",
                       "more than 'max_events' (%s); use %s"),
                count_loci(nloci), format(combinations, big.mark = ","),
                format(max_events, big.mark = ","), instead),
        class = "tavrolin_error_limit")
}

# Products that differ in extended precision may round to one double; the
# distribution then holds that value once, with their probabilities summed
# (cumulative: the last of them, whose Fx and Fxbar take in all of them).
pool_equal_x <- function(res) {
  x <- res$x
  n <- length(x)
  if (n < 2L) return(res)
  opens <- c(TRUE, x[-1L] != x[-n])
  if (all(opens)) return(res)
  if (!is.null(res$Fx)) {
    closes <- c(opens[-1L], TRUE)
    return(list(x = x[closes], Fx = res$Fx[closes], Fxbar = res$Fxbar[closes]))
  }
  list(x = x[opens], fx = as.vector(rowsum(res$fx, cumsum(opens), reorder = FALSE)))
}

# The probabilities of the points of a distribution in either form.
dist_fx <- function(d) if (!is.null(d$fx)) as.double(d$fx) else diff(c(0, as.double(d$Fx)))

#' Exact distribution of a product of per-locus factors
#'
#' Enumerates every combination of one outcome per locus and returns the
#' distinct products in ascending order with their probabilities: the exact
#' distribution of, for instance, a kinship index over the loci (see
#' [kinship_factors()]). Sums and products are held in extended precision.
#' The number of combinations is the product of the numbers of distinct values
#' per locus, and each takes memory, so this suits up to about ten loci; for
#' more use [product_dist_stepwise()], or [tail_prob()] for single exact
#' tail probabilities.
#'
#' @section Precision: "Extended precision" is the `long double` of the
#'   platform, which `.Machine$longdouble.digits` reports: the x87 80-bit
#'   format with a 64-bit significand on x86 and x86-64 (Linux, Windows,
#'   Intel macOS), the IEEE quadruple format with 113 bits on Linux on
#'   aarch64, and plain double precision (53 bits) where `long double` is
#'   `double`, as on macOS on Apple silicon. Sums of many small
#'   probabilities beside large ones are then exact to those bits before the
#'   result is rounded to double; with 53 bits they are rounded at every
#'   step, like a sum in R. Values and probabilities of the results are
#'   doubles on every platform.
#'
#' @section Probabilities that do not sum to 1: The probabilities of each
#'   locus must sum to 1 within \eqn{10^{-9}}{1e-9}; such a locus is used
#'   as it is, not rescaled. A locus further off is an error naming it: its
#'   "probabilities" would make every result something other than a
#'   probability (a tail of 2.5, say, from weights that sum to 2 or more),
#'   and a locus of counts or weights that were never divided by their sum
#'   is more often a mistake than a plan. `normalise = TRUE` divides each such
#'   locus by its sum, for weights meant as relative ones; the distribution
#'   of the weights themselves is then that of the result with every
#'   probability times the product of the loci's sums.
#'
#' @param factors A list with one distribution per locus: data frames (or
#'   lists) with columns `value` (finite, not negative) and `prob`, as
#'   [kinship_factors()] returns. Equal values are pooled first. The
#'   probabilities of each locus must sum to 1 (see the section
#'   "Probabilities that do not sum to 1" of [product_dist()]).
#' @param normalise `FALSE` (the default) to refuse a locus whose
#'   probabilities do not sum to 1 within \eqn{10^{-9}}{1e-9}; `TRUE` to
#'   divide such a locus' probabilities by their sum.
#' @param cumulative `FALSE` for the probability of each value (`fx`);
#'   `TRUE` for the probabilities of at most (`Fx`) and above (`Fxbar`) each
#'   value.
#' @param max_events The largest number of combinations to enumerate, at
#'   most \eqn{2^{31} - 1}{2^31 - 1}. Each takes 20 bytes while the
#'   distribution is built, so the default of \eqn{10^7}{10^7} needs about
#'   200 MB. More combinations are a `tavrolin_error_limit` error.
#' @return An object of class `product_dist`: a list with the values `x`
#'   (distinct as doubles: products that differ only beyond double precision
#'   are pooled into one value) and either `fx`, or `Fx` and `Fxbar`. It has
#'   `print`, `plot` and `as.data.frame` methods.
#' @examples
#' two <- list(a = data.frame(value = c(1, 2), prob = c(0.5, 0.5)),
#'             b = data.frame(value = c(1, 2), prob = c(0.5, 0.5)))
#' product_dist(two)
#' data(str_db)
#' data(str_freqs)
#' f <- kinship_factors(str_db[1, ], str_freqs, "parent-child")
#' d <- product_dist(f[1:6])
#' d
#' tail_prob(d, c(1, 10, 100))
#' @export
product_dist <- function(factors, cumulative = FALSE, max_events = 1e7, normalise = FALSE) {
  cumulative <- check_flag(cumulative, "cumulative")
  check_max_events(max_events)
  f <- checked_sums(read_factors(factors), normalise)
  zero <- zero_mass_of(f)
  if (any(vapply(f, function(l) length(l$value) == 0L, logical(1)))) {
    res <- if (cumulative) list(x = 0, Fx = zero, Fxbar = 0) else list(x = 0, fx = zero)
    return(new_dist(res))
  }
  lay <- outcome_layout(f)
  events <- lay$combinations + (zero > 0)
  if (events > max_events)
    limit_error(length(f), events, max_events, "product_dist_stepwise() or tail_prob()")
  res <- .Call(Tavrolin_Zproductdist, lay$values, lay$probs, lay$first, lay$end,
               as.integer(events), zero, 0, cumulative)
  new_dist(pool_equal_x(res))
}

#' Reduce a distribution to fewer points
#'
#' Pools neighbouring values that lie within a relative distance `ratio` of
#' the first value of their group, widening the distance by `ratio_factor`
#' pass after pass until at most `max_points` points remain. Each group keeps
#' its total probability; its value is the probability-weighted mean of its
#' members (`"mean"`), its smallest (`"first"`) or its largest (`"last"`)
#' value. A point at 0 is kept apart.
#'
#' @param dist A distribution with `x` and `fx` (or `Fx`), such as
#'   [product_dist()] returns. Equal values are pooled first.
#' @param max_points The largest number of points of the result.
#' @param ratio The relative width of a group in the first pass, above 0.
#' @param ratio_factor The factor that widens the ratio before each further
#'   pass, above 1.
#' @param method How a group's value is chosen: `"mean"`, `"first"` or
#'   `"last"`.
#' @return A `product_dist` with `x` and `fx`; its attribute `"ratio"` is the
#'   ratio of the last pass (`ratio` itself when no pass was needed).
#' @examples
#' data(str_db)
#' data(str_freqs)
#' d <- product_dist(kinship_factors(str_db[1, ], str_freqs, "full-siblings")[1:5])
#' r <- reduce_dist(d, max_points = 50)
#' length(r$x)
#' attr(r, "ratio")
#' @export
reduce_dist <- function(dist, max_points = 1000, ratio = 1e-6, ratio_factor = 1.5,
                        method = c("mean", "first", "last")) {
  code <- method_code(method)
  check_reduction(max_points, ratio, ratio_factor)
  if (!is.list(dist) || !is.numeric(dist$x) || !(is.numeric(dist$fx) || is.numeric(dist$Fx)) ||
        length(dist$x) != length(if (is.null(dist$fx)) dist$Fx else dist$fx))
    stop2("'dist' must have values 'x' and probabilities 'fx' (or 'Fx') of one length")
  x <- as.double(dist$x)
  fx <- dist_fx(dist)
  if (anyNA(x) || any(x < 0) || is.unsorted(x))
    stop2("'dist' must have values 'x' in ascending order, not negative")
  if (anyNA(fx) || any(!is.finite(fx)) || any(fx < 0))
    stop2("'dist' must have probabilities that are finite and not negative")
  # Equal values are one point, so that 'max_points' counts distinct values.
  pooled <- pool_equal_x(list(x = x, fx = fx))
  x <- pooled$x
  fx <- pooled$fx
  apart <- x == 0 | is.infinite(x)
  if (max_points <= sum(apart))
    stop2(sprintf("'max_points' must exceed the %d point(s) at 0 or infinity", sum(apart)))
  r <- reduce_points(list(x = x[!apart], fx = fx[!apart]), max_points - sum(apart), ratio,
                     ratio_factor, code)
  zero <- x == 0
  inf <- is.infinite(x)
  new_dist(list(x = c(x[zero], r$x, x[inf]), fx = c(fx[zero], r$fx, fx[inf])), ratio = r$ratio)
}

check_reduction <- function(max_points, ratio, ratio_factor) {
  check_count(max_points, "max_points")
  if (!is.numeric(ratio) || length(ratio) != 1L || is.na(ratio) || !is.finite(ratio) || ratio <= 0)
    stop2("'ratio' must be a number above 0")
  if (!is.numeric(ratio_factor) || length(ratio_factor) != 1L || is.na(ratio_factor) ||
        !is.finite(ratio_factor) || ratio_factor <= 1)
    stop2("'ratio_factor' must be a number above 1")
}

# Reduction of positive finite points; returns x, fx and the ratio used.
reduce_points <- function(d, max_points, ratio, ratio_factor, code) {
  if (length(d$x) <= max_points) return(list(x = d$x, fx = d$fx, ratio = ratio))
  res <- .Call(Tavrolin_Zdistapprox, d, max_points, ratio, ratio_factor, code)
  list(x = res$x, fx = res$fx, ratio = res$min.r)
}

#' Stepwise distribution of a product over many loci
#'
#' The distribution of a product over many loci (a kinship index over 20 to
#' 30 loci, say), computed a few loci at a time: the running distribution is
#' multiplied exactly with the next loci and then reduced with
#' [reduce_dist()] to at most `max_points` points, and so on. The result
#' approximates the exact distribution of [product_dist()]; its attribute
#' `"ratio"` reports the widest relative pooling used (the larger, the
#' coarser), and `"steps"` how each step went.
#'
#' @inheritParams product_dist
#' @inheritParams reduce_dist
#' @param loci_per_step The most loci multiplied in one step; fewer are taken
#'   when the combinations would exceed `max_events`.
#' @param max_points The most points the running distribution keeps after
#'   each step. A step multiplies it with at least one locus, so `max_points`
#'   times the largest number of outcomes at one locus must not exceed
#'   `max_events`; larger values are rejected before any work is done.
#' @param max_events The most combinations one step enumerates (each takes
#'   20 bytes while the step runs), at most \eqn{2^{31} - 1}{2^31 - 1}.
#' @return A `product_dist` with `x` and `fx`, and attributes `"ratio"` and
#'   `"steps"` (a data frame: loci of each step, points before and after the
#'   reduction, ratio used or `NA` when none was needed).
#' @examples
#' data(str_db)
#' data(str_freqs)
#' f <- kinship_factors(str_db[1, ], str_freqs, "parent-child")
#' d <- product_dist_stepwise(f, max_points = 2000)
#' d
#' attr(d, "ratio")
#' @export
product_dist_stepwise <- function(factors, max_points = 10000, loci_per_step = 4,
                                  ratio = 1e-6, ratio_factor = 1.5,
                                  method = c("mean", "first", "last"), max_events = 1e7,
                                  normalise = FALSE) {
  code <- method_code(method)
  check_reduction(max_points, ratio, ratio_factor)
  check_count(loci_per_step, "loci_per_step")
  check_max_events(max_events)
  f <- checked_sums(read_factors(factors), normalise)
  outcomes <- vapply(f, function(l) length(l$value), integer(1))
  check_step_size(max_points, max_events, outcomes)
  # The running distribution: its positive points, and the mass at 0 apart.
  # It never holds more than 'max_points' points, so with the check above
  # every step can take at least its first locus within 'max_events'.
  run <- list(x = 1, fx = 1)
  zero <- 0
  steps <- list()
  i <- 1L
  n_loci <- length(f)
  while (i <= n_loci) {
    j <- i
    count <- length(run$x) * outcomes[i]
    while (j < n_loci && j - i + 1L < loci_per_step && count * outcomes[j + 1L] <= max_events) {
      j <- j + 1L
      count <- count * outcomes[j]
    }
    block <- f[i:j]
    totals <- vapply(block, `[[`, 0, "total")
    zeros <- vapply(block, `[[`, 0, "zero")
    positive <- sum(run$fx)
    zero <- zero * prod(totals) + positive * (prod(totals) - prod(totals - zeros))
    if (any(outcomes[i:j] == 0L)) {
      run <- list(x = numeric(0), fx = numeric(0))
      steps[[length(steps) + 1L]] <- data.frame(loci = paste(names(f)[i:j], collapse = " "),
                                                points = 0, reduced = 0, ratio = NA_real_)
      break
    }
    lay <- outcome_layout(c(list(list(value = run$x, prob = run$fx)), block))
    prod_ij <- .Call(Tavrolin_Zproductdist, lay$values, lay$probs, lay$first, lay$end,
                     as.integer(lay$combinations), 0, 0, FALSE)
    prod_ij <- pool_equal_x(prod_ij)
    before <- length(prod_ij$x)
    red <- reduce_points(prod_ij, max_points, ratio, ratio_factor, code)
    steps[[length(steps) + 1L]] <- data.frame(
      loci = paste(names(f)[i:j], collapse = " "), points = before, reduced = length(red$x),
      ratio = if (before > max_points) red$ratio else NA_real_
    )
    # A probability that underflowed would divide the next enumeration.
    keep <- red$fx >= .Machine$double.xmin
    run <- list(x = red$x[keep], fx = red$fx[keep])
    i <- j + 1L
  }
  steps <- do.call(rbind, steps)
  used <- steps$ratio[!is.na(steps$ratio)]
  res <- if (zero > 0) list(x = c(0, run$x), fx = c(zero, run$fx)) else run
  new_dist(res, ratio = if (length(used)) max(used) else 0, steps = steps)
}

# A step multiplies up to 'max_points' points with at least one locus; a
# 'max_points' that cannot be held under 'max_events' is refused up front.
check_step_size <- function(max_points, max_events, outcomes) {
  widest <- max(outcomes)
  if (max_points * widest > max_events) {
    locus <- names(outcomes)[which.max(outcomes)]
    stop2(sprintf(paste("'max_points' (%s) times the %d outcomes of locus '%s' makes steps of %s",
                        "combinations, more than 'max_events' (%s): lower 'max_points' to at most",
                        "%s or raise 'max_events'"),
                  format(max_points, big.mark = ","), widest, locus,
                  format(max_points * widest, big.mark = ","), format(max_events, big.mark = ","),
                  format(floor(max_events / widest), big.mark = ",", scientific = FALSE)))
  }
}

#' Upper-tail probabilities of a product
#'
#' The probability \eqn{P(X \ge q)}{P(X >= q)} that the product reaches each
#' threshold `q`: the p-value of an observed value `q`, such as a kinship
#' index from [kinship_index()], against the distribution of the product
#' (for a kinship index, over pairs of the hypothesised kind). It is read
#' off a distribution from [product_dist()], [reduce_dist()] or
#' [product_dist_stepwise()], or computed exactly from per-locus factors
#' by meeting in the middle (as Horowitz and Sahni, 1974, did for sums):
#' the loci are split into two halves with about equal numbers of
#' combinations, each half's products are multiplied out, pooled and
#' sorted, and for each product of one half the mass of the other half at
#' or above the rest of the threshold is found by walking both sorted
#' lists at once. Time and memory grow with the combinations of a half,
#' the square root of those of all loci: the full-sibling index over 18
#' loci (\eqn{1.3 \times 10^{13}}{1.3e13} combinations) takes under a
#' second.
#'
#' The tail includes the observed value itself. A value of the product and
#' an observed `q` that are one number computed in two ways (the per-locus
#' factors multiplied in another order, or rounded to double in a stored
#' distribution) can differ in their last bits, so a value within a
#' relative \eqn{10^{-12}}{1e-12} below `q` counts as equal to it: the
#' result is the probability of \eqn{X > q (1 - 10^{-12})}{X > q * (1 - 1e-12)}
#' for `q > 0`, and the whole probability (the mass at 0 included) for
#' `q <= 0`. Both forms of `x` apply the same rule, so they agree at such
#' ties. From factors, a combination is above the threshold when the
#' product of its two half products, in extended precision, is: rounding
#' never reverses the order of products, so the walk finds every such
#' combination exactly, and the result differs from a walk over all
#' combinations only through the order of the multiplications, far inside
#' the tolerance above. Products and sums are held in extended precision
#' (see the section "Precision" of [product_dist()]) and the sums are
#' compensated; any number of thresholds are done in one call. The result
#' does not depend on the number of threads.
#'
#' Where the halves would exceed `max_events`, loci are taken out in front
#' (the lead) and their combinations are walked depth first, the widest
#' locus (in the ratio of its largest to its smallest value) first and
#' each locus' outcomes from the largest value down. Each partial product
#' is held against the largest and the smallest product the loci still to
#' come can make (over their outcomes of positive probability): where even
#' the largest cannot lift it above a threshold, its whole subtree adds
#' nothing to that tail and is not walked; where even the smallest keeps it
#' above, the subtree adds its whole probability (the partial product's
#' times the product of the remaining loci's total probabilities) without
#' being walked. For each full combination of the lead, likewise, only the
#' rows of the halves whose products with it can fall on either side of
#' the threshold are walked. The bounds are widened by more than any
#' rounding of the products, so the cuts change no decision at a tie: the
#' result is that of the full walk up to the order of the multiplications
#' and additions. A threshold far above most products (the index of a hit
#' in a search) thus costs a small share of the combinations of the lead.
#'
#' For a likelihood ratio such as a kinship index, with factors computed for
#' pairs under the hypothesis in its denominator (`given = "unrelated"` in
#' [kinship_factors()]), the ratio has mean 1 there, so
#' \eqn{P(X \ge q) \le 1/q}{P(X >= q) <= 1/q} (Turing's bound, Markov's
#' inequality): a result above it points to factors of the wrong hypothesis.
#'
#' @references Horowitz, E. and Sahni, S. (1974). Computing partitions with
#'   applications to the knapsack problem. Journal of the ACM 21, 277-292.
#' @param x A `product_dist`, or per-locus factors as [product_dist()] takes
#'   them, each locus' probabilities summing to 1 (see the section
#'   "Probabilities that do not sum to 1" of [product_dist()]).
#' @param q Thresholds: numbers, none of them `NA`.
#' @param max_events For factors: the largest number of combinations of
#'   either half of the loci (at most \eqn{2^{28}}{2^28}; larger values
#'   count as that). Each takes up to about 50 bytes while the halves are
#'   built, so the default of \eqn{2 \times 10^7}{2e7} needs up to about
#'   1 GB; the full-sibling index over 18 loci has halves of
#'   \eqn{5 \times 10^6}{5e6} to \eqn{10^7}{1e7} combinations. Where
#'   balanced halves would be larger, the loci with the fewest outcomes are
#'   taken out in front and walked depth first with the cuts described
#'   above: time grows with the combinations of the lead that the cuts
#'   leave, memory does not (the full-sibling index over 24 loci takes
#'   about 2 seconds on 15 threads). The limit is on the work actually
#'   done, counted as the walk goes: each partial product entered, each
#'   threshold decided for a full combination of the lead, each row of the
#'   halves walked and each step in the other half count one row, and a
#'   threshold that takes more than \eqn{10^{11}}{1e11} rows (a minute or
#'   so on 15 threads) stops the walk with a `tavrolin_error_limit` error
#'   naming `max_events` (a walk that certainly takes more, by a count of
#'   the combinations of the lead that no cut can reach, is refused before
#'   it starts). Whether a threshold passes does not depend on the others
#'   in the call nor on the number of threads. Raise `max_events` (larger
#'   halves leave fewer loci in front), or use [product_dist_stepwise()]
#'   for an approximate distribution.
#' @param progress For factors: whether to show a progress bar; the
#'   default is [tavrolin_progress()]. The computation can be interrupted
#'   either way.
#' @param threads For factors: the number of threads that walk the halves;
#'   the default is [tavrolin_threads()]. The result is the same for any
#'   number.
#' @param normalise For factors: `FALSE` (the default) to refuse a locus
#'   whose probabilities do not sum to 1 within \eqn{10^{-9}}{1e-9}, `TRUE`
#'   to divide such a locus' probabilities by their sum.
#' @return A numeric vector of \eqn{P(X \ge q)}{P(X >= q)}, one per threshold.
#' @examples
#' two <- list(a = data.frame(value = c(1, 2), prob = c(0.5, 0.5)),
#'             b = data.frame(value = c(1, 2), prob = c(0.5, 0.5)))
#' tail_prob(two, c(1, 2))
#' tail_prob(product_dist(two), c(1, 2))
#' data(str_db)
#' data(str_freqs)
#' f <- kinship_factors(str_db[1, ], str_freqs, "full-siblings")
#' tail_prob(f, c(1, 100, 1e4), threads = 2)
#' @export
tail_prob <- function(x, q, max_events = 2e7, progress = tavrolin_progress(),
                      threads = tavrolin_threads(), normalise = FALSE) {
  if (!is.numeric(q) || anyNA(q)) stop2("'q' must be numbers, none of them NA or NaN")
  q <- as.double(q)
  if (inherits(x, "product_dist")) return(dist_tail(x, q))
  check_count(max_events, "max_events")
  progress <- check_flag(progress, "progress")
  threads <- check_threads(threads)
  f <- checked_sums(read_factors(x, "x"), normalise)
  zero <- zero_mass_of(f)
  at_zero <- ifelse(q <= 0, zero, 0)
  outcomes <- vapply(f, function(l) length(l$value), integer(1))
  if (any(outcomes == 0L) || length(q) == 0L) return(at_zero)
  t <- tail_threshold(q)
  distinct <- sort(unique(t))
  meet_tail(f, distinct, max_events, progress, threads)[match(t, distinct)] + at_zero
}

# Values within this relative distance below an observed value count as
# equal to it: far above the rounding of products of a few dozen factors in
# double (about 1e-14), far below any difference a report would quote.
tie_tolerance <- 1e-12

# P(X >= q) under that rule is the mass strictly above the returned
# threshold; for q <= 0 everything counts.
tail_threshold <- function(q) ifelse(q > 0, q * (1 - tie_tolerance), -Inf)

# The loci split into two halves whose numbers of combinations are as
# equal as they can be: each locus in turn, the widest first, joins the
# half with fewer combinations so far. The larger half is the outer one,
# walked in blocks by the threads; the other is searched. Returns the loci
# of each half.
split_halves <- function(n) {
  size <- c(0, 0)
  half <- integer(length(n))
  for (j in order(n, decreasing = TRUE)) {
    h <- if (size[1L] <= size[2L]) 1L else 2L
    half[j] <- h
    size[h] <- size[h] + log(n[j])
  }
  if (size[2L] > size[1L]) half <- 3L - half
  list(outer = which(half == 1L), inner = which(half == 2L))
}

# The rows one call may walk per threshold (each node of the lead entered,
# each threshold decided at a leaf, each row of the halves walked and each
# step of the inner pointer count one): about a minute on one thread.
tail_walk_limit <- 1e11

# The loci in three groups: the two halves of split_halves(), each of at
# most `max_events` combinations, and the lead loci taken out in front
# (those with the fewest outcomes first, so that the halves stay as large
# as allowed; among equals the widest, in the ratio of their largest to
# their smallest value, `spread` in logarithms), walked depth first. The
# lead is ordered widest first: a wide locus decides early whether a
# partial product can still reach a threshold, so the walk cuts near the
# root. Returns the loci of each group, the sizes of the halves and the
# rows a walk without cuts would take.
meet_plan <- function(n, max_events, spread = numeric(length(n))) {
  lead <- integer(0)
  rest <- seq_along(n)
  repeat {
    h <- split_halves(n[rest])
    halves <- list(outer = rest[h$outer], inner = rest[h$inner])
    sizes <- vapply(halves, function(x) prod(as.double(n[x])), 0)
    if (max(sizes) <= max_events || length(rest) <= 2L) break
    take <- rest[order(n[rest], -spread[rest])[1L]]
    lead <- c(lead, take)
    rest <- setdiff(rest, take)
  }
  lead <- lead[order(-spread[lead])]
  c(list(lead = lead), halves,
    list(sizes = sizes, rows = prod(as.double(n[lead])) * sum(sizes)))
}

# The most combinations of one half the native walk takes (its own limit,
# 8 GB of points while the half is built).
tail_half_limit <- 2^28

# The mass strictly above each of the ascending thresholds `t`, by meeting
# in the middle over the two halves of `f`, the lead loci walked in front
# with cuts (see tail_prob()).
meet_tail <- function(f, t, max_events, progress, threads) {
  n <- vapply(f, function(l) length(l$value), integer(1))
  spread <- vapply(f, function(l) {
    v <- l$value[l$prob > 0]
    if (length(v)) log(max(v)) - log(min(v)) else 0
  }, 0)
  max_events <- min(max_events, tail_half_limit)
  plan <- meet_plan(n, max_events, spread)
  if (max(plan$sizes) > max_events)
    stop2(sprintf(paste0("the larger half of these %s has %s combinations, ",
                         "more than 'max_events' (%s); raise 'max_events' ",
                         "(about 50 bytes each) or use product_dist_stepwise()"),
                  count_loci(length(f)), format(max(plan$sizes), big.mark = ","),
                  format(max_events, big.mark = ",")),
          class = "tavrolin_error_limit")
  lay <- outcome_layout(f[c(plan$lead, plan$outer, plan$inner)])
  # Two halves alone are one walk against each other, bounded by their
  # sizes: the plain walk, whose sums are those the package has always given.
  if (!length(plan$lead)) {
    return(.Call(Tavrolin_tail_meet, t, lay$values, lay$probs, lay$first, lay$end, 0L,
                 length(plan$outer), threads, progress))
  }
  res <- .Call(Tavrolin_tail_prune, t, lay$values, lay$probs, lay$first, lay$end,
               length(plan$lead), length(plan$lead) + length(plan$outer),
               tail_walk_limit, threads, progress)
  if (!res$complete)
    stop2(sprintf(paste0("these %s need a walk of at least %s rows for a threshold with halves ",
                         "of at most 'max_events' (%s) combinations, more than the %s one call ",
                         "takes; raise 'max_events' (about 50 bytes each) or use ",
                         "product_dist_stepwise()"),
                  count_loci(length(f)), format(max(res$rows), digits = 3),
                  format(max_events, big.mark = ","), format(tail_walk_limit)),
          class = "tavrolin_error_limit")
  res$tail
}

# The same rule on a stored distribution; P(X >= Inf) is the mass at Inf.
dist_tail <- function(d, q) {
  x <- as.double(d$x)
  n <- length(x)
  if (n == 0L) return(numeric(length(q)))
  below <- findInterval(tail_threshold(q), x)
  res <- if (!is.null(d$Fxbar)) {
    c(d$Fx[n], d$Fxbar)[below + 1L]
  } else {
    fx <- as.double(d$fx)
    c(rev(cumsum(rev(fx))), 0)[below + 1L]
  }
  if (any(q == Inf)) res[q == Inf] <- sum(dist_fx(d)[x == Inf])
  res
}

#' @export
format.product_dist <- function(x, ...) {
  n <- length(x$x)
  if (n == 0L) return("Distribution of a product: no points")
  total <- if (!is.null(x$fx)) sum(x$fx) else x$Fx[n]
  out <- sprintf("Distribution of a product: %s points from %s to %s, total probability %s",
                 format(n, big.mark = ","), format(x$x[1L], digits = 4),
                 format(x$x[n], digits = 4), format(total, digits = 6))
  if (all(x$x == 0)) out <- c(out, "All its probability is at 0 (some locus has only the value 0).")
  if (!is.null(attr(x, "ratio", exact = TRUE)))
    out <- c(out, sprintf("Reduced with relative pooling width (ratio) %s",
                          format(attr(x, "ratio", exact = TRUE), digits = 4)))
  shown <- utils::capture.output(print(utils::head(as.data.frame(x), 6L), row.names = FALSE))
  c(out, shown, if (n > 6L) "...")
}

#' @export
print.product_dist <- function(x, ...) {
  cat(format(x, ...), sep = "\n")
  invisible(x)
}

#' @export
as.data.frame.product_dist <- function(x, row.names = NULL, # nolint: object_name_linter.
                                       optional = FALSE, ...) {
  cols <- intersect(c("x", "fx", "Fx", "Fxbar"), names(x))
  as.data.frame(unclass(x)[cols], row.names = row.names, optional = optional)
}

#' Plot the tail of a product distribution
#'
#' Draws the tail probability \eqn{P(X \ge x)}{P(X >= x)} against \eqn{x} on
#' log-log axes (points at 0 are left out). The tail is a step function that
#' is continuous from the left: it holds \eqn{P(X \ge x_i)} at a support
#' point \eqn{x_i} and, on the open interval up to the next point
#' \eqn{x_{i+1}}, already the tail of that next point, \eqn{P(X \ge
#' x_{i+1})}, so each step down is drawn at the point whose mass it removes.
#' A distribution with no mass above 0 gives an empty plot with a note.
#'
#' @param x A `product_dist`.
#' @param ... Further arguments for [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' data(str_db)
#' data(str_freqs)
#' f <- kinship_factors(str_db[1, ], str_freqs, "parent-child")
#' plot(product_dist_stepwise(f, max_points = 2000))
#' @export
plot.product_dist <- function(x, ...) {
  steps <- tail_steps(x)
  args <- list(...)
  defaults <- list(x = steps$x, y = steps$y, log = "xy", type = "l",
                   xlab = "x", ylab = "P(X >= x)", main = "Tail probability")
  if (!nrow(steps)) {
    empty <- utils::modifyList(defaults[c("xlab", "ylab", "main")],
                               args[intersect(names(args), c("xlab", "ylab", "main"))])
    graphics::plot.new()
    graphics::plot.window(xlim = c(0, 1), ylim = c(0, 1))
    graphics::title(main = empty$main, xlab = empty$xlab, ylab = empty$ylab)
    graphics::box()
    graphics::text(0.5, 0.5, "No probability above 0: nothing to draw on log axes")
    return(invisible(x))
  }
  do.call(graphics::plot, utils::modifyList(defaults, args))
  invisible(x)
}

# The corners of the tail P(X >= x) as plot.product_dist() draws it, over the
# points that log axes can show (x > 0 with a tail above 0): at each point
# x[i] the tail drops from its value there to that of x[i + 1], and stays
# there up to x[i + 1]. A data frame with columns x and y.
tail_steps <- function(x) {
  v <- as.double(x$x)
  at_least <- rev(cumsum(rev(dist_fx(x))))
  keep <- v > 0 & is.finite(v) & at_least > 0
  v <- v[keep]
  at_least <- at_least[keep]
  n <- length(v)
  if (n <= 1L) return(data.frame(x = v, y = at_least))
  # every point but the last twice: at its own tail, then at the next one's
  data.frame(x = c(rep(v[-n], each = 2L), v[n]),
             y = c(at_least[1L], rep(at_least[-1L], each = 2L)))
}
