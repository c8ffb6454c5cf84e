// The sampling formula shared by the next-allele routines, and the checks
// that keep their reads inside `freqs` and `seen`.
#ifndef TAVROLIN_NEXTALLELE_H
#define TAVROLIN_NEXTALLELE_H

#include <Rcpp.h>

#include <string>

#include "checks.h"

namespace tavrolin {

// P(A | c, m) with `before_minus_1` = m - 1 (+ earlier draws) alleles already
// observed. The count and the observed total are exact integers converted to
// double; the order of operations is part of the result.
inline double next_allele_probability(int count, long long before_minus_1, double p,
                                      double theta) {
  return (static_cast<double>(count) * theta + (1.0 - theta) * p) /
         (static_cast<double>(before_minus_1) * theta + 1.0);
}

// Every query allele must name an element of `freqs`: NA or an index outside
// 1..length(freqs) would read outside it. The `ncells` cells are reported by
// row and column when they form a matrix of `nrow` rows, else by position.
inline void check_query_alleles(const int* alleles, R_xlen_t ncells, bool is_matrix,
                                R_xlen_t nrow, R_xlen_t nfreqs) {
  for (R_xlen_t k = 0; k < ncells; ++k) {
    const int a = alleles[k];
    if (a != NA_INTEGER && a >= 1 && a <= nfreqs) continue;
    const std::string value = a == NA_INTEGER ? std::string("NA") : std::to_string(a);
    if (is_matrix)
      arg_error("alleles", "holds allele %s in row %lld, column %lld; alleles must lie in "
                "1..%lld (the length of 'freqs')", value, static_cast<long long>(k % nrow + 1),
                static_cast<long long>(k / nrow + 1), static_cast<long long>(nfreqs));
    arg_error("alleles", "holds allele %s at position %lld; alleles must lie in 1..%lld "
              "(the length of 'freqs')", value, static_cast<long long>(k + 1),
              static_cast<long long>(nfreqs));
  }
}

// Row r of `seen` belongs to query r, so it needs a row for every query.
inline void check_seen_rows(const Rcpp::IntegerMatrix& seen, R_xlen_t nqueries) {
  if (seen.nrow() < nqueries)
    arg_error("seen", "has %d rows, fewer than the %lld queries of 'alleles'", seen.nrow(),
              static_cast<long long>(nqueries));
}

}  // namespace tavrolin

#endif
