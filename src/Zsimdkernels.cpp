// Which kernels this process runs, and why a forced choice cannot be
// honoured: read by the package at load, which turns a problem into an
// error naming the variable.
#include <Rcpp.h>

#include "kernel_choice.h"
#include "routines.h"

List Zsimdkernels() {
  namespace k = tavrolin::kernels;
  const k::Choice& c = k::choice();
  std::vector<std::string> available{"portable"};
  if (k::avx2_runs()) available.push_back("avx2");
  if (k::avx512_runs()) available.push_back("avx512");
  return List::create(Rcpp::Named("comparison") = k::kernel_name(c.comparison),
                      Rcpp::Named("available") = Rcpp::wrap(available),
                      Rcpp::Named("sort") = c.packed_sort ? "packed" : "portable",
                      Rcpp::Named("setting") = c.setting,
                      Rcpp::Named("features") = k::cpu_features(),
                      Rcpp::Named("problem") = c.problem);
}
