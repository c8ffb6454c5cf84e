// The computing functions behind the package's .Call routines. Each takes
// the converted arguments of its routine, in the routine's order, and
// returns the routine's result.
#ifndef TAVROLIN_ROUTINES_H
#define TAVROLIN_ROUTINES_H

#include <Rcpp.h>

using Rcpp::IntegerMatrix;
using Rcpp::IntegerVector;
using Rcpp::List;
using Rcpp::NumericMatrix;
using Rcpp::NumericVector;

// Match probabilities.
NumericMatrix Zrmp(const IntegerMatrix& x, const NumericMatrix& freqs, double theta, int per_locus);
NumericVector Zrmpcpp(const IntegerMatrix& x, const NumericMatrix& freqs, double theta);
NumericMatrix Zrmpcppmat(const IntegerMatrix& x, const NumericMatrix& freqs, double theta,
                         int per_locus);

// Next-allele probabilities and allele counts.
NumericVector Zprnextallele(const IntegerVector& alleles, const IntegerMatrix& seen,
                            const NumericVector& freqs, double theta);
NumericVector Zprnextalleles(const IntegerMatrix& alleles, const IntegerMatrix& seen,
                             const NumericVector& freqs, double theta);
NumericMatrix Zcountallelescpp(const IntegerMatrix& x, int nalleles, const NumericVector& weights);

// Kinship indices.
NumericMatrix Zki(const IntegerMatrix& x, int paired, const IntegerMatrix& y,
                  const IntegerVector& x_loci, const IntegerVector& y_loci,
                  const NumericMatrix& freqs, double k0, double k1, double k2, double theta,
                  int per_locus);
NumericVector ZcompKIwithtable(const List& tables, const IntegerMatrix& db);
NumericMatrix ZcompKItargetsdbwithtable(const List& tables, const IntegerMatrix& targets,
                                        const IntegerMatrix& db);
NumericMatrix ZcompKItargetrowsdb(const List& rows, int ntargets, const IntegerMatrix& db,
                                  int threads);
NumericVector ZcompKIpairswithtable(const List& tables, const IntegerMatrix& x,
                                    const IntegerMatrix& y);
List ZsearchKItargetrowsdb(const List& rows, int ntargets, const IntegerMatrix& db,
                           const IntegerVector& pattern, const IntegerMatrix& counts,
                           const IntegerVector& least, int first_row, bool self,
                           const NumericMatrix& value, const IntegerMatrix& row,
                           const IntegerVector& filled, int threads);
List Zsearchbest(const NumericMatrix& m, const IntegerVector& pattern, const IntegerMatrix& counts,
                 const IntegerVector& least, int first_row, bool self, const NumericMatrix& value,
                 const IntegerMatrix& row, const IntegerVector& filled, int threads);
// Searches of a profile set's codes through per-column maps to allele
// positions (see coded_db.h): what must be known before (blocks holding
// partial genotypes, the distinct typing patterns), and the search itself,
// keeping every target's best (`bounds` NULL) or the hits at or above the
// bound of their row's typing pattern.
List Zcodedscan(const Rcpp::RObject& codes, const IntegerVector& columns, const List& maps,
                bool fill, int block, bool partial, bool patterns, int max_patterns, int threads);
List Zcodedsearch(const Rcpp::RObject& codes, const IntegerVector& columns, const List& maps,
                  bool fill, const List& rows, int ntargets, const IntegerMatrix& typed,
                  const IntegerVector& least, bool self, int keep, const Rcpp::RObject& bounds,
                  const Rcpp::RObject& patterns, int block, const IntegerVector& skip,
                  bool progress, int threads);

// Pedigree likelihoods and missing-person tables.
List Zpedigreeloci(const IntegerVector& father, const IntegerVector& mother, const List& loci,
                   double theta, int keep, double max_states, int threads);
List Zpedigreefamilies(const List& families, const List& loci, const IntegerVector& obs_locus,
                       double theta, double max_states, int threads);
List Zdvipairs(const NumericMatrix& index, const Rcpp::RObject& marks,
               const IntegerVector& person_sex, const IntegerVector& remain_sex,
               int max_incompatible, const IntegerVector& low, bool keep);

// All-pairs database comparison.
NumericMatrix Zdbcomparepairwise(const IntegerVector& db, int nloci, bool showprogress);
List Zdbcomparepairwisetrackhits(const IntegerVector& db, int nloci, int threshold,
                                 bool showprogress);
NumericMatrix Zdbcomparepairwisemc(const IntegerVector& db, int nloci, int stride, int start);
List Zdbcomparepairwisemctrackhits(const IntegerVector& db, int nloci, int threshold, int stride,
                                   int start);
// The general comparison the R layer calls: a share with or without hits,
// either rule for missing codes; NULL after an interrupt.
Rcpp::RObject Zdbcompare(const IntegerVector& db, int nloci, int threshold, int stride,
                         int start, bool progress, bool missing_matches);
// The same on `threads` threads, from the profiles-by-columns code matrix,
// listing at most `max_hits` pairs.
Rcpp::RObject Zdbcomparethreads(const IntegerMatrix& codes, int threshold, int stride, int start,
                                bool progress, bool missing_matches, int threads,
                                double max_hits);
// A 128-bit fingerprint of an integer vector, as four 32-bit words.
Rcpp::NumericVector Zcodefingerprint(const IntegerVector& x);
// Searches of the profiles-by-columns code matrix under a matching rule,
// on `threads` threads; NULL after an interrupt. `method`: 0 chooses, 1
// scans every row for every query, 2 goes through the genotype index.
Rcpp::RObject Zsearchdatabase(const IntegerMatrix& codes, const IntegerVector& sizes,
                              const IntegerVector& db_wild, const IntegerMatrix& known,
                              const IntegerMatrix& wild, const IntegerVector& qcodes,
                              const IntegerVector& qstart, int rule, int mismatches,
                              int min_loci, bool progress, int threads, double max_hits,
                              int method);
// The chance per cell that two other people both fall in it with one shared
// profile, summed over the kinds of pairs (columns of `use`) with their
// weights; NULL after an interrupt.
Rcpp::RObject Zsharedmoments(const NumericMatrix& joint, const IntegerMatrix& use,
                             const NumericVector& weights, bool progress);
// The kernels this process runs (see kernel_choice.h).
List Zsimdkernels();

// Distributions of products.
List Zproductdist(const NumericMatrix& values, const NumericMatrix& probs,
                  const IntegerVector& first_row, const IntegerVector& end_row, int event_count,
                  double zero_mass, double infinite_mass, bool cumulative);
double Zexactq(double threshold, const NumericMatrix& values, const NumericMatrix& probs,
               const IntegerVector& first_row, const IntegerVector& end_row, double zero_mass);
List Zdistapprox(const List& dist, long max_points, double ratio, double ratio_factor, int method);
// The mass strictly above each of the ascending `thresholds`, added to the
// running sums in `carry` (high parts, then low parts; the result likewise).
NumericVector tail_probs(const NumericVector& thresholds, const NumericMatrix& values,
                         const NumericMatrix& probs, const IntegerVector& first_row,
                         const IntegerVector& end_row, const NumericVector& carry);
// The same masses by meeting in the middle: loci [lead, split) and
// [split, G) are multiplied out into two sorted tables, walked against each
// other on `threads` threads once for each combination of loci [0, lead).
NumericVector tail_meet(const NumericVector& thresholds, const NumericMatrix& values,
                        const NumericMatrix& probs, const IntegerVector& first_row,
                        const IntegerVector& end_row, int lead, int split, int threads,
                        bool progress);
// The same masses with loci [0, lead) walked depth first and cut where
// bounds on the loci still to come decide a whole subtree: a list of the
// masses (`tail`), the rows walked for each threshold (`rows`) and whether
// each count stayed within `max_rows` (`complete`; where not, the masses
// are 0 and `rows` holds the counts at which the walk stopped, or lower
// bounds of what it would take).
List tail_prune(const NumericVector& thresholds, const NumericMatrix& values,
                const NumericMatrix& probs, const IntegerVector& first_row,
                const IntegerVector& end_row, int lead, int split, double max_rows, int threads,
                bool progress);

// Simulated target-relative pairs of the relationship `k`: per index of
// `tables` (each a list of per-locus genotype-pair factors), the pairs whose
// index is above each ascending threshold, and the histogram of alleles
// shared; nothing per pair is kept.
List simulate_pairs(const NumericMatrix& freqs, const IntegerVector& n_alleles,
                    const NumericVector& k, double theta, const List& tables,
                    const NumericVector& thresholds, double n, const IntegerVector& seed,
                    int threads, bool progress);

// Vector utilities.
IntegerVector ZfindIntervalcpp(const NumericVector& x, const NumericVector& breaks);
NumericVector Zstl_nth_element(const NumericVector& x, int n);
double Zsumprodxy(const NumericVector& x, const NumericVector& y);
bool Zallfinitepos(const NumericVector& x, int from, int to);

// Preparation of profile tables.
List Zcolumncodes(const List& columns);
IntegerVector Zrecodecolumns(const Rcpp::RObject& codes, const IntegerVector& columns,
                             const List& maps, int fill, const List& dimnames);

#endif
