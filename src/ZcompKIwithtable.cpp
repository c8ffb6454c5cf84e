#include "routines.h"

NumericVector ZcompKIwithtable(const List& /*tables*/, const IntegerMatrix& /*db*/) {
  Rcpp::stop("not implemented yet");
}

