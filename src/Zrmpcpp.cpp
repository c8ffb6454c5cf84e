#include <algorithm>

#include "checks.h"
#include "genotype.h"
#include "routines.h"

NumericVector Zrmpcpp(const IntegerMatrix& x, const NumericMatrix& freqs, double theta) {
  NumericVector out = tavrolin::alloc_numeric(x.nrow());
  std::fill(out.begin(), out.end(), 1.0);
  // Every locus multiplies into the same cell of a profile: a step of 0.
  tavrolin::multiply_genotype_probabilities(x, freqs, theta, out.begin(), 0);
  return out;
}
