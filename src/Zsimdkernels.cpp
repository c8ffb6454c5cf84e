// Which kernels this process runs, and why a forced choice cannot be
// honoured: read by the package at load, which turns a problem into an
// error naming the variable.
#include <Rcpp.h>

#include "kernel_choice.h"
#include "routines.h"

List Zsimdkernels() {
  const tavrolin::kernels::Choice& c = tavrolin::kernels::choice();
  Rcpp::CharacterVector available = tavrolin::kernels::avx2_runs()
                                        ? Rcpp::CharacterVector::create("portable", "avx2")
                                        : Rcpp::CharacterVector::create("portable");
  return List::create(Rcpp::Named("comparison") = c.avx2 ? "avx2" : "portable",
                      Rcpp::Named("available") = available,
                      Rcpp::Named("sort") = c.packed_sort ? "packed" : "portable",
                      Rcpp::Named("setting") = c.setting,
                      Rcpp::Named("features") = tavrolin::kernels::cpu_features(),
                      Rcpp::Named("problem") = c.problem);
}
