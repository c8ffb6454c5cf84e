#include "routines.h"

NumericMatrix Zki(const IntegerMatrix& /*x*/, int /*paired*/, const IntegerMatrix& /*y*/, const IntegerVector& /*x_loci*/, const IntegerVector& /*y_loci*/, const NumericMatrix& /*freqs*/, double /*k0*/, double /*k1*/, double /*k2*/, double /*theta*/, int /*per_locus*/) {
  Rcpp::stop("not implemented yet");
}

