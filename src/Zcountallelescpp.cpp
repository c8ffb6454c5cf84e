#include "routines.h"

NumericMatrix Zcountallelescpp(const IntegerMatrix& /*x*/, int /*nalleles*/, const NumericVector& /*weights*/) {
  Rcpp::stop("not implemented yet");
}

