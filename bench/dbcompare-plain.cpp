// The all-pairs count as a straightforward loop: the first profile copied
// to a scratch buffer, four equality tests per locus, one progress
// increment and one matrix increment per pair.
#include <Rcpp.h>
// [[Rcpp::depends(RcppProgress)]]
#include <progress.hpp>

#include <vector>

// [[Rcpp::export]]
Rcpp::NumericMatrix plain_dbcompare(const Rcpp::IntegerVector& db, int nloci, bool showprogress) {
  Rcpp::NumericMatrix counts(nloci + 1, nloci + 1);
  const unsigned int n = static_cast<unsigned int>(db.size() / (2 * nloci));
  std::vector<int> first(2 * nloci);
  const unsigned long pairs = static_cast<unsigned long>(n) * (n > 0 ? n - 1 : 0) / 2;
  Progress progress(pairs > 0 ? pairs : 1, showprogress);
  const int* codes = db.begin();
  for (unsigned int i = 0; i + 1 < n; ++i) {
    if (Progress::check_abort()) return Rcpp::NumericMatrix(0, 0);
    std::copy(codes + 2 * nloci * static_cast<std::size_t>(i),
              codes + 2 * nloci * static_cast<std::size_t>(i + 1), first.begin());
    for (unsigned int j = i + 1; j < n; ++j) {
      progress.increment();
      const int* b = codes + 2 * nloci * static_cast<std::size_t>(j);
      int m = 0, q = 0;
      for (int l = 0; l < 2 * nloci; l += 2) {
        const int a1 = first[l], a2 = first[l + 1], b1 = b[l], b2 = b[l + 1];
        m += ((a1 == b1) & (a2 == b2)) | ((a1 == b2) & (a2 == b1));
        q += ((a2 == b1) ^ (a1 == b2)) | ((a2 == b2) ^ (a1 == b1));
      }
      counts(m, q) += 1.0;
    }
  }
  return counts;
}
