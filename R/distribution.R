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

# Per-locus outcomes as lists of value and probability, checked: values
# finite and not negative, probabilities finite and not negative.
read_factors <- function(factors, arg = "factors") {
  if (is.data.frame(factors) || inherits(factors, "product_dist")) factors <- list(factors)
  if (!is.list(factors) || length(factors) == 0L)
    stop2(sprintf("'%s' must be a list with one distribution per locus (data frames with columns 'value' and 'prob')",
                  arg))
  loci <- names(factors)
  if (is.null(loci)) loci <- paste0("locus ", seq_along(factors))
  out <- lapply(seq_along(factors), function(j) {
    f <- factors[[j]]
    value <- if (!is.null(f[["value"]])) f[["value"]] else f[["x"]]
    prob <- if (!is.null(f[["prob"]])) f[["prob"]] else f[["fx"]]
    where <- sprintf("'%s' at %s", arg, if (is.null(names(factors))) loci[j] else sprintf("locus '%s'", loci[j]))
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
         total = sum(o$prob))
  })
  names(out) <- loci
  out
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
    if (!.Call("Tavrolin_Zallfinitepos", as.vector(m), 1L, length(m), PACKAGE = "Tavrolin"))
      stop2("per-locus values and probabilities must be finite and not so small that they cannot be divided by")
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

method_code <- function(method) {
  c(first = 1L, last = 2L, mean = 3L)[[match.arg(method, c("mean", "first", "last"))]]
}

new_dist <- function(res, ...) structure(res, class = "product_dist", ...)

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
#' @param factors A list with one distribution per locus: data frames (or
#'   lists) with columns `value` (finite, not negative) and `prob`, as
#'   [kinship_factors()] returns. Equal values are pooled first.
#' @param cumulative `FALSE` for the probability of each value (`fx`);
#'   `TRUE` for the probabilities of at most (`Fx`) and above (`Fxbar`) each
#'   value.
#' @param max_events The largest number of combinations to enumerate.
#' @return An object of class `product_dist`: a list with the values `x` and
#'   either `fx`, or `Fx` and `Fxbar`. It has `print`, `plot` and
#'   `as.data.frame` methods.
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
product_dist <- function(factors, cumulative = FALSE, max_events = 1e7) {
  cumulative <- check_flag(cumulative, "cumulative")
  check_count(max_events, "max_events")
  f <- read_factors(factors)
  zero <- zero_mass_of(f)
  if (any(vapply(f, function(l) length(l$value) == 0L, logical(1)))) {
    res <- if (cumulative) list(x = 0, Fx = zero, Fxbar = 0) else list(x = 0, fx = zero)
    return(new_dist(res))
  }
  lay <- outcome_layout(f)
  events <- lay$combinations + (zero > 0)
  if (events > max_events || events > .Machine$integer.max)
    stop2(sprintf("the product over these %d loci has %s combinations, more than 'max_events' (%s); use product_dist_stepwise() or tail_prob()",
                  length(f), format(events, big.mark = ","), format(max_events, big.mark = ",")))
  res <- .Call("Tavrolin_Zproductdist", lay$values, lay$probs, lay$first, lay$end, as.integer(events),
                zero, 0, cumulative, PACKAGE = "Tavrolin")
  new_dist(res)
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
#' @param dist A distribution with `x` and `fx`, such as [product_dist()]
#'   returns.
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
  if (is.null(dist$x) || is.null(dist$fx) || length(dist$x) != length(dist$fx))
    stop2("'dist' must have values 'x' and probabilities 'fx' of one length")
  x <- as.double(dist$x)
  fx <- as.double(dist$fx)
  if (anyNA(x) || any(x < 0) || is.unsorted(x))
    stop2("'dist' must have values 'x' in ascending order, not negative")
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
  res <- .Call("Tavrolin_Zdistapprox", d, max_points, ratio, ratio_factor, code, PACKAGE = "Tavrolin")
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
                                  method = c("mean", "first", "last"), max_events = 1e7) {
  code <- method_code(method)
  check_reduction(max_points, ratio, ratio_factor)
  check_count(loci_per_step, "loci_per_step")
  check_count(max_events, "max_events")
  f <- read_factors(factors)
  # The running distribution: its positive points, and the mass at 0 apart.
  run <- list(x = 1, fx = 1)
  zero <- 0
  steps <- list()
  i <- 1L
  G <- length(f)
  while (i <= G) {
    j <- i
    count <- length(run$x) * length(f[[i]]$value)
    while (j < G && j - i + 1L < loci_per_step &&
           count * length(f[[j + 1L]]$value) <= max_events) {
      j <- j + 1L
      count <- count * length(f[[j]]$value)
    }
    block <- f[i:j]
    totals <- vapply(block, `[[`, 0, "total")
    zeros <- vapply(block, `[[`, 0, "zero")
    positive <- sum(run$fx)
    zero <- zero * prod(totals) + positive * (prod(totals) - prod(totals - zeros))
    if (any(vapply(block, function(l) length(l$value) == 0L, logical(1)))) {
      run <- list(x = numeric(0), fx = numeric(0))
      steps[[length(steps) + 1L]] <- data.frame(loci = paste(names(f)[i:j], collapse = " "),
                                                points = 0, reduced = 0, ratio = NA_real_)
      break
    }
    layout <- c(list(list(value = run$x, prob = run$fx)), block)
    lay <- outcome_layout(layout)
    if (lay$combinations > .Machine$integer.max)
      stop2(sprintf("a step over %d loci has %s combinations; lower 'max_points' or 'loci_per_step'",
                    j - i + 1L, format(lay$combinations, big.mark = ",")))
    prod_ij <- .Call("Tavrolin_Zproductdist", lay$values, lay$probs, lay$first, lay$end,
                      as.integer(lay$combinations), 0, 0, FALSE, PACKAGE = "Tavrolin")
    before <- length(prod_ij$x)
    red <- reduce_points(prod_ij, max_points, ratio, ratio_factor, code)
    steps[[length(steps) + 1L]] <- data.frame(
      loci = paste(names(f)[i:j], collapse = " "), points = before, reduced = length(red$x),
      ratio = if (before > max_points) red$ratio else NA_real_)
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

#' Upper-tail probabilities of a product
#'
#' The probability that the product exceeds each threshold `q`: read off a
#' distribution from [product_dist()], [reduce_dist()] or
#' [product_dist_stepwise()], or computed exactly from per-locus factors by
#' walking all combinations without storing them (memory stays constant, time
#' grows with the number of combinations).
#'
#' @param x A `product_dist`, or per-locus factors as [product_dist()] takes
#'   them.
#' @param q Thresholds.
#' @param max_events For factors: the largest number of combinations to walk.
#' @return A numeric vector of \eqn{P(X > q)}, one per threshold.
#' @examples
#' two <- list(a = data.frame(value = c(1, 2), prob = c(0.5, 0.5)),
#'             b = data.frame(value = c(1, 2), prob = c(0.5, 0.5)))
#' tail_prob(two, c(1, 2))
#' tail_prob(product_dist(two), c(1, 2))
#' @export
tail_prob <- function(x, q, max_events = 1e9) {
  if (!is.numeric(q) || anyNA(q)) stop2("'q' must be numbers")
  q <- as.double(q)
  if (inherits(x, "product_dist")) return(dist_tail(x, q))
  check_count(max_events, "max_events")
  f <- read_factors(x, "x")
  zero <- zero_mass_of(f)
  if (any(vapply(f, function(l) length(l$value) == 0L, logical(1))))
    return(ifelse(q < 0, zero, 0))
  lay <- outcome_layout(f)
  if (lay$combinations > max_events)
    stop2(sprintf("the product over these %d loci has %s combinations, more than 'max_events' (%s); use product_dist_stepwise()",
                  length(f), format(lay$combinations, big.mark = ","), format(max_events, big.mark = ",")))
  # The routine counts the mass at 0 for every q <= 0; above, P(X > q) for
  # q = 0 must leave it out.
  vapply(q, function(qi) .Call("Tavrolin_Zexactq", qi, lay$values, lay$probs, lay$first, lay$end,
                                if (qi < 0) zero else 0, PACKAGE = "Tavrolin"), numeric(1))
}

dist_tail <- function(d, q) {
  k <- .Call("Tavrolin_ZfindIntervalcpp", q, as.double(d$x), PACKAGE = "Tavrolin")
  n <- length(d$x)
  if (!is.null(d$Fxbar)) {
    total <- d$Fx[n]
    return(ifelse(k == 0L, total, d$Fxbar[pmax(k, 1L)]))
  }
  vapply(k, function(ki) {
    if (ki >= n) return(0)
    above <- (ki + 1L):n
    .Call("Tavrolin_Zsumprodxy", d$fx[above], rep(1, length(above)), PACKAGE = "Tavrolin")
  }, numeric(1))
}

#' @export
print.product_dist <- function(x, ...) {
  n <- length(x$x)
  total <- if (!is.null(x$fx)) sum(x$fx) else x$Fx[n]
  cat(sprintf("Distribution of a product: %s points from %s to %s, total probability %s\n",
              format(n, big.mark = ","), format(x$x[1L], digits = 4), format(x$x[n], digits = 4),
              format(total, digits = 6)))
  if (!is.null(attr(x, "ratio")))
    cat(sprintf("Reduced with relative pooling width (ratio) %s\n", format(attr(x, "ratio"), digits = 4)))
  print(utils::head(as.data.frame(x), 6L), row.names = FALSE)
  if (n > 6L) cat("...\n")
  invisible(x)
}

#' @export
as.data.frame.product_dist <- function(x, row.names = NULL, optional = FALSE, ...) {
  cols <- intersect(c("x", "fx", "Fx", "Fxbar"), names(x))
  as.data.frame(unclass(x)[cols], row.names = row.names, optional = optional)
}

#' Plot the tail of a product distribution
#'
#' Draws the tail probability \eqn{P(X \ge x)} against \eqn{x} on log-log
#' axes (points at 0 are left out).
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
  v <- x$x
  fx <- if (!is.null(x$fx)) x$fx else diff(c(0, x$Fx))
  at_least <- rev(cumsum(rev(fx)))
  keep <- v > 0 & is.finite(v) & at_least > 0
  args <- list(...)
  defaults <- list(x = v[keep], y = at_least[keep], log = "xy", type = "s",
                   xlab = "x", ylab = "P(X >= x)", main = "Tail probability")
  do.call(graphics::plot, utils::modifyList(defaults, args))
  invisible(x)
}
