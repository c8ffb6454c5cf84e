#include "routines.h"

double Zexactq(double /*threshold*/, const NumericMatrix& /*values*/, const NumericMatrix& /*probs*/, const IntegerVector& /*first_row*/, const IntegerVector& /*end_row*/, double /*zero_mass*/) {
  Rcpp::stop("not implemented yet");
}

