#include "routines.h"

List Zdistapprox(const List& /*dist*/, long /*max_points*/, double /*ratio*/, double /*ratio_factor*/, int /*method*/) {
  Rcpp::stop("not implemented yet");
}

