#include <algorithm>
#include <vector>

#include "checks.h"
#include "nextallele.h"
#include "routines.h"

namespace {

// Adds to counts[r] the number of cells of one column that equal the allele
// drawn for query r.
inline void count_matches(const int* col, const int* drawn, R_xlen_t n, int* counts) {
  for (R_xlen_t r = 0; r < n; ++r) counts[r] += col[r] == drawn[r];
}

// Draw d of every query is conditioned on the m alleles seen and on the d
// alleles drawn before it; the factors multiply into `out` in draw order.
// Columns are scanned whole so that every pass reads memory contiguously.
void next_alleles_kernel(const int* alleles, R_xlen_t n, int ndraws, const int* seen,
                         R_xlen_t seen_nrow, int m, const double* freqs, double theta,
                         int* counts, double* out) {
  for (R_xlen_t r = 0; r < n; ++r) out[r] = 1.0;
  for (int d = 0; d < ndraws; ++d) {
    const int* drawn = alleles + n * d;
    std::fill(counts, counts + n, 0);
    for (int j = 0; j < d; ++j) count_matches(alleles + n * j, drawn, n, counts);
    for (int j = 0; j < m; ++j) count_matches(seen + seen_nrow * j, drawn, n, counts);
    // m - 1 + d in 64 bits: the same value as in int, without overflow.
    const long long before_minus_1 = static_cast<long long>(m) - 1 + d;
    for (R_xlen_t r = 0; r < n; ++r) {
      const double factor =
          tavrolin::next_allele_probability(counts[r], before_minus_1, freqs[drawn[r] - 1], theta);
      out[r] = factor * out[r];
    }
  }
}

}  // namespace

NumericVector Zprnextalleles(const IntegerMatrix& alleles, const IntegerMatrix& seen,
                             const NumericVector& freqs, double theta) {
  const R_xlen_t n = alleles.nrow();
  const int ndraws = alleles.ncol();
  tavrolin::check_seen_rows(seen, n);
  tavrolin::check_query_alleles(alleles.begin(), n * ndraws, true, n, freqs.size());
  std::vector<int> counts(static_cast<size_t>(n));
  NumericVector out = tavrolin::alloc_numeric(n);
  next_alleles_kernel(alleles.begin(), n, ndraws, seen.begin(), seen.nrow(), seen.ncol(),
                      freqs.begin(), theta, counts.data(), out.begin());
  return out;
}
