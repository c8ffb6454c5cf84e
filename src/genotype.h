// The theta-corrected genotype probability of one locus, shared by the
// match-probability routines.
#ifndef TAVROLIN_GENOTYPE_H
#define TAVROLIN_GENOTYPE_H

#include <Rcpp.h>

#include "checks.h"

namespace tavrolin {

// g(a, b) with p and q the frequencies of a and b; a missing allele counts
// as 1. The order of operations is part of the result.
inline double genotype_probability(int a, int b, double p, double q, double theta) {
  const bool a_missing = a == NA_INTEGER;
  const bool b_missing = b == NA_INTEGER;
  if (a_missing || b_missing) return (a_missing ? 1.0 : p) * (b_missing ? 1.0 : q);
  if (a == b) return ((1.0 - theta) * p + theta) * p;
  return ((p + p) * q) * (1.0 - theta);
}

// Multiplies g of every locus of the profile matrix `x` into `out`, whose
// cell for profile i and locus l is out[i + l * locus_step]. The matrix
// dimensions and `freqs` are checked first; an allele index outside the
// rows of `freqs` is an error, never a read outside it.
inline void multiply_genotype_probabilities(const Rcpp::IntegerMatrix& x,
                                            const Rcpp::NumericMatrix& freqs, double theta,
                                            double* out, R_xlen_t locus_step) {
  const int n = x.nrow();
  const int nloci = x.ncol() / 2;
  if (nloci > 0 && freqs.ncol() < nloci)
    arg_error("freqs", "has %d columns, fewer than the %d loci of 'x'", freqs.ncol(), nloci);
  const int nalleles = freqs.nrow();
  const int* cells = x.begin();
  const double* f = freqs.begin();

  auto frequency = [&](int a, int row, int col, int locus) -> double {
    if (a == NA_INTEGER) return 1.0;
    if (a < 1 || a > nalleles)
      arg_error("x", "holds allele index %d in row %d, column %d; indices must lie in 1..%d "
                "(the rows of 'freqs')", a, row + 1, col + 1, nalleles);
    return f[(a - 1) + static_cast<R_xlen_t>(nalleles) * locus];
  };

  for (int l = 0; l < nloci; ++l) {
    const int* col_a = cells + static_cast<R_xlen_t>(n) * (2 * l);
    const int* col_b = col_a + n;
    double* dst = out + static_cast<R_xlen_t>(l) * locus_step;
    for (int i = 0; i < n; ++i) {
      const int a = col_a[i];
      const int b = col_b[i];
      const double p = frequency(a, i, 2 * l, l);
      const double q = frequency(b, i, 2 * l + 1, l);
      dst[i] = genotype_probability(a, b, p, q, theta) * dst[i];
    }
  }
}

}  // namespace tavrolin

#endif
