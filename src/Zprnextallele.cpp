#include "checks.h"
#include "nextallele.h"
#include "routines.h"

namespace {

// Counts, column by column so that every pass reads `seen` contiguously, how
// many of the m alleles seen for query k equal its allele; the counts are
// accumulated in `out` as exact small integers and then replaced by the
// probabilities.
void next_allele_kernel(const int* alleles, R_xlen_t n, const int* seen, R_xlen_t seen_nrow,
                        int m, const double* freqs, double theta, double* out) {
  for (R_xlen_t k = 0; k < n; ++k) out[k] = 0.0;
  for (int j = 0; j < m; ++j) {
    const int* col = seen + seen_nrow * j;
    for (R_xlen_t k = 0; k < n; ++k) out[k] += col[k] == alleles[k] ? 1.0 : 0.0;
  }
  const long long before_minus_1 = static_cast<long long>(m) - 1;
  for (R_xlen_t k = 0; k < n; ++k) {
    const int count = static_cast<int>(out[k]);
    out[k] = tavrolin::next_allele_probability(count, before_minus_1, freqs[alleles[k] - 1],
                                               theta);
  }
}

}  // namespace

NumericVector Zprnextallele(const IntegerVector& alleles, const IntegerMatrix& seen,
                            const NumericVector& freqs, double theta) {
  const R_xlen_t n = alleles.size();
  tavrolin::check_seen_rows(seen, n);
  tavrolin::check_query_alleles(alleles.begin(), n, false, n, freqs.size());
  NumericVector out = tavrolin::alloc_numeric(n);
  next_allele_kernel(alleles.begin(), n, seen.begin(), seen.nrow(), seen.ncol(), freqs.begin(),
                     theta, out.begin());
  return out;
}
