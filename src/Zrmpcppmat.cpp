/*
 * Forwards its arguments unchanged to `tavrolin::rmp_matrix` and returns the matrix it gives.
 */
#include "rmp_matrix.h"
#include "routines.h"

NumericMatrix Zrmpcppmat(const IntegerMatrix& x, const NumericMatrix& freqs, double theta,
                         int per_locus) {
  return tavrolin::rmp_matrix(x, freqs, theta, per_locus);
}
