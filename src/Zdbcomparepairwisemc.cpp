#include "routines.h"

NumericMatrix Zdbcomparepairwisemc(const IntegerVector& /*db*/, int /*nloci*/, int /*stride*/, int /*start*/) {
  Rcpp::stop("not implemented yet");
}

List Zdbcomparepairwisemctrackhits(const IntegerVector& /*db*/, int /*nloci*/, int /*threshold*/, int /*stride*/, int /*start*/) {
  Rcpp::stop("not implemented yet");
}

