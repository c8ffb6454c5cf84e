#include "routines.h"

NumericVector Zprnextalleles(const IntegerMatrix& /*alleles*/, const IntegerMatrix& /*seen*/, const NumericVector& /*freqs*/, double /*theta*/) {
  Rcpp::stop("not implemented yet");
}

