#include "routines.h"

NumericVector Zprnextallele(const IntegerVector& /*alleles*/, const IntegerMatrix& /*seen*/, const NumericVector& /*freqs*/, double /*theta*/) {
  Rcpp::stop("not implemented yet");
}

