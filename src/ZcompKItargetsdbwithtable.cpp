#include "routines.h"

NumericMatrix ZcompKItargetsdbwithtable(const List& /*tables*/, const IntegerMatrix& /*targets*/, const IntegerMatrix& /*db*/) {
  Rcpp::stop("not implemented yet");
}

