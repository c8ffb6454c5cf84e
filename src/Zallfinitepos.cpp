#include "routines.h"

bool Zallfinitepos(const NumericVector& /*x*/, int /*from*/, int /*to*/) {
  Rcpp::stop("not implemented yet");
}

