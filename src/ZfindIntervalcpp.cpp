#include "routines.h"

IntegerVector ZfindIntervalcpp(const NumericVector& /*x*/, const NumericVector& /*breaks*/) {
  Rcpp::stop("not implemented yet");
}

