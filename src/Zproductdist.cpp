#include "routines.h"

List Zproductdist(const NumericMatrix& /*values*/, const NumericMatrix& /*probs*/, const IntegerVector& /*first_row*/, const IntegerVector& /*end_row*/, int /*event_count*/, double /*zero_mass*/, double /*infinite_mass*/, bool /*cumulative*/) {
  Rcpp::stop("not implemented yet");
}

