#include "routines.h"

NumericVector Zstl_nth_element(const NumericVector& /*x*/, int /*n*/) {
  Rcpp::stop("not implemented yet");
}

