// Which kernels this process runs, and why a forced choice cannot be
// honoured: read by the package at load, which turns a problem into an
// error naming the variable.
#include <Rcpp.h>

#include "kernel_choice.h"
#include "routines.h"

List Zsimdkernels() {
  const tavrolin::kernels::Choice& c = tavrolin::kernels::choice();
  return List::create(Rcpp::Named("comparison") = c.avx2 ? "avx2" : "portable",
                      Rcpp::Named("sort") = c.packed_sort ? "packed" : "portable",
                      Rcpp::Named("setting") = c.setting,
                      Rcpp::Named("features") = tavrolin::kernels::cpu_features(),
                      Rcpp::Named("problem") = c.problem);
}
