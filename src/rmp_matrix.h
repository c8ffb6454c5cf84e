// The matrix form of the match probabilities, one routine under two names.
#ifndef TAVROLIN_RMP_MATRIX_H
#define TAVROLIN_RMP_MATRIX_H

#include <Rcpp.h>

#include <algorithm>
#include <climits>

#include "checks.h"
#include "genotype.h"

namespace tavrolin {

// Starts an n-row matrix at one and multiplies each locus's genotype probabilities into it, with
// consecutive loci `per_locus` columns apart.
inline Rcpp::NumericMatrix rmp_matrix(const Rcpp::IntegerMatrix& x,
                                      const Rcpp::NumericMatrix& freqs, double theta,
                                      int per_locus) {
  if (per_locus < 0) arg_error("per_locus", "must be 0 or more, not %d", per_locus);
  const int n = x.nrow();
  const long long nloci = x.ncol() / 2;
  // Multiplied as long long, so a product too large for int reaches the check below instead of
  // overflowing.
  const long long wide = static_cast<long long>(per_locus) * nloci;
  if (wide > INT_MAX)
    arg_error("per_locus", "of %d spaces %lld loci over more than %d columns", per_locus,
              nloci, INT_MAX);
  // With `per_locus` 0 every locus multiplies into this single column, giving the product over
  // loci.
  const int ncol = wide > 0 ? static_cast<int>(wide) : 1;
  Rcpp::NumericMatrix out = alloc_numeric_matrix(n, ncol);
  std::fill(out.begin(), out.end(), 1.0);
  // The step counts elements, column by column: 5 rows and `per_locus` 2 give 10.
  multiply_genotype_probabilities(x, freqs, theta, out.begin(),
                                  static_cast<R_xlen_t>(n) * per_locus);
  return out;
}

}  // namespace tavrolin

#endif
