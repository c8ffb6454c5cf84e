#include "routines.h"

double Zsumprodxy(const NumericVector& /*x*/, const NumericVector& /*y*/) {
  Rcpp::stop("not implemented yet");
}

