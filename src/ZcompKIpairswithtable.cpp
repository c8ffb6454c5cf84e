#include "routines.h"

NumericVector ZcompKIpairswithtable(const List& /*tables*/, const IntegerMatrix& /*x*/, const IntegerMatrix& /*y*/) {
  Rcpp::stop("not implemented yet");
}

