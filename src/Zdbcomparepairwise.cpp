#include "routines.h"

NumericMatrix Zdbcomparepairwise(const IntegerVector& /*db*/, int /*nloci*/, bool /*showprogress*/) {
  Rcpp::stop("not implemented yet");
}

List Zdbcomparepairwisetrackhits(const IntegerVector& /*db*/, int /*nloci*/, int /*threshold*/, bool /*showprogress*/) {
  Rcpp::stop("not implemented yet");
}

