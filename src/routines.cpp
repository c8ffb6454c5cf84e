// The .Call routines: one frame per computing function, and their
// registration with R.
//
// Every frame opens Rcpp's random-number scope, converts its arguments in
// order (the first argument that fails to convert decides the error),
// calls the computing function, wraps its result and turns any exception
// into an R error (or an R interrupt). The conversions are done here rather
// than by Rcpp's `as` so that users see the package's long-standing
// messages: "expecting a single value", "not compatible with requested
// type", "not a matrix" and "could not convert using R function : as.list".
#include <Rcpp.h>
#include <R_ext/Rdynload.h>

#include <climits>
#include <tuple>
#include <type_traits>

#include "checks.h"
#include "kernel_choice.h"
#include "routines.h"

namespace {

// ---- argument conversion -------------------------------------------------

SEXP coerce_scalar(SEXP x, SEXPTYPE type) {
  // The length is tested before any coercion, so NULL, an empty vector and a vector of two or more
  // elements get this message whatever their type.
  if (Rf_length(x) != 1) throw Rcpp::not_compatible("expecting a single value");
  // The value is returned without protection of its own; each caller below puts it in a Shield
  // before reading it, and a new caller must do the same.
  return tavrolin::coerce_numbers(x, type);
}

// Left undefined on purpose of the specialisations below: a computing function whose parameter
// type has none fails to compile instead of falling back on Rcpp's `as` and its different
// messages. The lookup uses the decayed type, so `const Rcpp::List&` and `Rcpp::List` share one
// conversion.
template <typename T>
struct convert;

template <>
struct convert<int> {
  static int from(SEXP x) {
    Rcpp::Shield<SEXP> v(coerce_scalar(x, INTSXP));
    // There is no test for NA here. An NA that comes through the coercion reaches the computing
    // function as NA_INTEGER, which is INT_MIN, so a function that does arithmetic on the value
    // has to look for it first.
    return INTEGER(v)[0];
  }
};

template <>
struct convert<double> {
  static double from(SEXP x) {
    Rcpp::Shield<SEXP> v(coerce_scalar(x, REALSXP));
    // NA, NaN and infinities are not filtered here; range checks belong to the function that
    // receives the number.
    return REAL(v)[0];
  }
};

template <>
struct convert<bool> {
  static bool from(SEXP x) {
    Rcpp::Shield<SEXP> v(coerce_scalar(x, LGLSXP));
    // R stores a logical NA as INT_MIN, so the comparison with zero gives true for it just as for
    // 1. A function taking `bool` therefore cannot tell NA from TRUE; one that must needs another
    // parameter type.
    return LOGICAL(v)[0] != 0;  // NA counts as true
  }
};

template <>
struct convert<long> {
  // Truncated toward zero; NaN and values beyond the range of `long` are
  // clamped instead of being cast, which would be undefined.
  static long from(SEXP x) {
    Rcpp::Shield<SEXP> v(coerce_scalar(x, REALSXP));
    const double d = REAL(v)[0];
    // The literal has no exact double and rounds up to 2^63, one more than a 64-bit LONG_MAX. That
    // is why the upper test is `>=`: 2^63 itself must be clamped, while the next double below it,
    // 2^63 - 1024, still fits and is cast.
    constexpr double lim = 9223372036854775807.0;  // 2^63
    // NaN has to be caught first, because both comparisons below are false for it and it would
    // fall through to the cast. R's NA_real_ is a NaN too, so it also arrives as LONG_MIN, the
    // same value as a hugely negative input.
    if (d != d) return LONG_MIN;
    if (d >= lim) return LONG_MAX;
    if (d <= -lim) return LONG_MIN;
    // Only values strictly between the two limits get here; 2.9 becomes 2 and -2.9 becomes -2.
    return static_cast<long>(d);
  }
};

// Covers the atomic vector classes through their R type code. Rcpp::List is also an Rcpp::Vector,
// with code VECSXP, but its full specialisation further down is preferred over this partial one.
template <int RTYPE>
struct convert<Rcpp::Vector<RTYPE>> {
  static Rcpp::Vector<RTYPE> from(SEXP x) {
    // The Rcpp vector built here keeps the coerced object from being collected for as long as the
    // argument tuple in call_routine holds it.
    return Rcpp::Vector<RTYPE>(tavrolin::coerce_numbers(x, static_cast<SEXPTYPE>(RTYPE)));
  }
};

template <int RTYPE>
struct convert<Rcpp::Matrix<RTYPE>> {
  static Rcpp::Matrix<RTYPE> from(SEXP x) {
    // The type is converted before the shape is looked at, so an argument wrong in both respects
    // is reported for its type. The shape test then reads the `dim` attribute of the converted
    // vector, which means the coercion must carry that attribute over.
    Rcpp::Vector<RTYPE> v = convert<Rcpp::Vector<RTYPE>>::from(x);
    // True only for a `dim` of length two: a plain vector, even of length one, and a three-way
    // array are both refused.
    if (!Rf_isMatrix(v)) throw Rcpp::not_a_matrix();
    return Rcpp::Matrix<RTYPE>(v);
  }
};

// Taken as it is, for a computing function that reads more than one type.
template <>
struct convert<Rcpp::RObject> {
  static Rcpp::RObject from(SEXP x) { return Rcpp::RObject(x); }
};

template <>
struct convert<Rcpp::List> {
  static Rcpp::List from(SEXP x) {
    // Anything stored as a list, a data frame included, is wrapped directly without calling R. The
    // wrapper refers to the caller's own object, so writing into its elements would change what
    // the R user holds.
    if (TYPEOF(x) == VECSXP) return Rcpp::List(x);
    SEXP res;
    // Only an R error raised by as.list gets the fixed message. An interrupt or another kind of
    // jump during the evaluation is not an eval_error, so it passes on to the handlers in
    // run_frame.
    try {
      Rcpp::Shield<SEXP> call(Rf_lang2(Rf_install("as.list"), x));
      // The result is assigned to a variable outside the block because the Shield on the call ends
      // with it. From here until the List is built the result is unprotected, so no allocating R
      // call may be put in between.
      res = Rcpp::Rcpp_eval(call, R_GlobalEnv);
    } catch (Rcpp::eval_error&) {
      throw Rcpp::not_compatible("could not convert using R function : as.list");
    }
    return Rcpp::List(res);
  }
};

// ---- the frame -----------------------------------------------------------

// Rcpp's own not_a_matrix carries the text "Not a matrix."; users of this
// package have always seen "not a matrix".
SEXP not_a_matrix_condition(const Rcpp::not_a_matrix&) {
  // The Shelter unprotects everything it holds on return, so the condition comes back unprotected
  // and run_frame has to PROTECT it at once.
  Rcpp::Shelter<SEXP> shelter;
  SEXP call = shelter(get_last_call());
  // The class vector is built for the original exception name, so R code that catches the
  // condition by class still works although the message text is replaced.
  SEXP classes = shelter(get_exception_classes("Rcpp::not_a_matrix"));
  return make_condition("not a matrix", call, R_NilValue, classes);
}

// Runs the body and postpones every R-level jump until the try block has been left. A jump made
// inside a handler or the body would skip C++ destructors, so the handlers only note an outcome
// code and a condition. For example, a std::exception sets outcome 2 with one protected condition;
// the stop call below adds a second protection and then leaves through R's error mechanism.
template <typename Body>
SEXP run_frame(Body&& body) {
  int outcome = 0;  // 1 interrupt, 2 R condition to raise, 3 pending R jump
  SEXP condition = R_NilValue;
  int nprot = 0;
  try {
    return body();
  } catch (Rcpp::internal::InterruptedException&) {
    outcome = 1;
  } catch (Rcpp::LongjumpException& e) {
    outcome = 3;
    // The token needs no PROTECT: Rcpp preserves it while the exception travels, and resumeJump
    // releases it.
    condition = e.token;
  } catch (Rcpp::not_a_matrix& e) {
    // This handler must stay ahead of the std::exception one, which would also match not_a_matrix
    // and show Rcpp's own text.
    outcome = 2;
    condition = PROTECT(not_a_matrix_condition(e));
    ++nprot;
  } catch (Rcpp::exception& e) {
    outcome = 2;
    condition = PROTECT(rcpp_exception_to_r_condition(e));
    ++nprot;
  } catch (std::exception& e) {
    outcome = 2;
    condition = PROTECT(exception_to_r_condition(e));
    ++nprot;
  } catch (...) {
    outcome = 2;
    condition = PROTECT(string_to_try_error("c++ exception (unknown reason)"));
    ++nprot;
  }
  // Every C++ object of the call is gone by now; only R may jump from here.
  if (outcome == 1) Rf_onintr();
  if (outcome == 2) {
    // The condition is still protected while the call is allocated. Passing the condition object
    // itself to `stop`, rather than its text, keeps its classes and call visible to tryCatch.
    SEXP stop_call = PROTECT(Rf_lang2(Rf_install("stop"), condition));
    ++nprot;
    // Signalling the error leaves this function by a jump, and R then resets its protection stack
    // itself, so the UNPROTECT below is not needed on that path.
    Rf_eval(stop_call, R_GlobalEnv);
  }
  // Continues the R jump that was halted so that the C++ frames could unwind; it does not return.
  if (outcome == 3) Rcpp::internal::resumeJump(condition);
  // Reached only if the chosen branch comes back, as Rf_onintr can while interrupts are suspended.
  // The count balances the PROTECT calls made above, and the routine then yields NULL.
  UNPROTECT(nprot);
  return R_NilValue;
}

// The return and parameter types are deduced from the function pointer, so the signature of the
// computing function alone selects the conversions. That needs a function that is not overloaded
// and that returns a value, since the result goes to Rcpp::wrap.
template <typename R, typename... A, typename... S>
SEXP call_routine(R (*fn)(A...), S... args) {
  static_assert(sizeof...(A) == sizeof...(S), "a frame passes one SEXP per parameter");
  return run_frame([&]() -> SEXP {
    Rcpp::RObject result;  // outlives the random-number scope, as in Rcpp's glue
    {
      // The destructor writes the generator state back to R, also when a conversion or the
      // function throws. That write allocates and may trigger a garbage collection, which is why
      // the result must already be held by the RObject declared outside this block.
      Rcpp::RNGScope rng_scope;
      // A braced initialiser converts the arguments strictly left to right.
      std::tuple<std::decay_t<A>...> converted{convert<std::decay_t<A>>::from(args)...};
      // The result is wrapped while the converted arguments are still alive, so a result that
      // refers to one of them stays valid. The tuple is destroyed next and the random-number scope
      // closes after it.
      result = Rcpp::wrap(std::apply(fn, converted));
    }
    return result;
  });
}

// Counts the parameters at compile time from the function's type. The registration table uses this
// count, and the static_assert in call_routine holds each frame to the same one, so neither can
// drift from the computing function.
template <typename R, typename... A>
constexpr int arity(R (*)(A...)) {
  return static_cast<int>(sizeof...(A));
}

}  // namespace

// ---- routines ------------------------------------------------------------

extern "C" {

// C linkage and plain SEXP parameters are what .Call expects. No C++ exception may cross this
// boundary, and the catch-all in run_frame sees to that for each routine here.
SEXP Tavrolin_Zrmp(SEXP x, SEXP freqs, SEXP theta, SEXP per_locus) {
  return call_routine(Zrmp, x, freqs, theta, per_locus);
}

SEXP Tavrolin_Zrmpcpp(SEXP x, SEXP freqs, SEXP theta) {
  return call_routine(Zrmpcpp, x, freqs, theta);
}

SEXP Tavrolin_Zrmpcppmat(SEXP x, SEXP freqs, SEXP theta, SEXP per_locus) {
  return call_routine(Zrmpcppmat, x, freqs, theta, per_locus);
}

SEXP Tavrolin_Zprnextallele(SEXP alleles, SEXP seen, SEXP freqs, SEXP theta) {
  return call_routine(Zprnextallele, alleles, seen, freqs, theta);
}

SEXP Tavrolin_Zprnextalleles(SEXP alleles, SEXP seen, SEXP freqs, SEXP theta) {
  return call_routine(Zprnextalleles, alleles, seen, freqs, theta);
}

SEXP Tavrolin_Zcountallelescpp(SEXP x, SEXP nalleles, SEXP weights) {
  return call_routine(Zcountallelescpp, x, nalleles, weights);
}

// All parameters have the same type SEXP, so the compiler checks only how many are passed on, not
// their order. Swapping, say, `k0` and `k1` in the call would compile and silently exchange the
// two values.
SEXP Tavrolin_Zki(SEXP x, SEXP paired, SEXP y, SEXP x_loci, SEXP y_loci, SEXP freqs, SEXP k0,
                  SEXP k1, SEXP k2, SEXP theta, SEXP per_locus) {
  return call_routine(Zki, x, paired, y, x_loci, y_loci, freqs, k0, k1, k2, theta, per_locus);
}

SEXP Tavrolin_ZcompKIwithtable(SEXP tables, SEXP db) {
  return call_routine(ZcompKIwithtable, tables, db);
}

SEXP Tavrolin_ZcompKItargetsdbwithtable(SEXP tables, SEXP targets, SEXP db) {
  return call_routine(ZcompKItargetsdbwithtable, tables, targets, db);
}

SEXP Tavrolin_ZcompKItargetrowsdb(SEXP rows, SEXP ntargets, SEXP db, SEXP threads) {
  return call_routine(ZcompKItargetrowsdb, rows, ntargets, db, threads);
}

SEXP Tavrolin_Zpedigreeloci(SEXP father, SEXP mother, SEXP loci, SEXP theta, SEXP keep,
                            SEXP max_states, SEXP threads) {
  return call_routine(Zpedigreeloci, father, mother, loci, theta, keep, max_states, threads);
}

SEXP Tavrolin_Zpedigreefamilies(SEXP families, SEXP loci, SEXP obs_locus, SEXP theta,
                                SEXP max_states, SEXP threads) {
  return call_routine(Zpedigreefamilies, families, loci, obs_locus, theta, max_states, threads);
}

SEXP Tavrolin_Zdvipairs(SEXP index, SEXP marks, SEXP person_sex, SEXP remain_sex,
                        SEXP max_incompatible, SEXP low, SEXP keep) {
  return call_routine(Zdvipairs, index, marks, person_sex, remain_sex, max_incompatible, low,
                      keep);
}

SEXP Tavrolin_ZcompKIpairswithtable(SEXP tables, SEXP x, SEXP y) {
  return call_routine(ZcompKIpairswithtable, tables, x, y);
}

SEXP Tavrolin_ZsearchKItargetrowsdb(SEXP rows, SEXP ntargets, SEXP db, SEXP pattern,
                                    SEXP counts, SEXP least, SEXP first_row, SEXP self,
                                    SEXP value, SEXP row, SEXP filled, SEXP threads) {
  return call_routine(ZsearchKItargetrowsdb, rows, ntargets, db, pattern, counts, least,
                      first_row, self, value, row, filled, threads);
}

SEXP Tavrolin_Zsearchbest(SEXP m, SEXP pattern, SEXP counts, SEXP least, SEXP first_row,
                          SEXP self, SEXP value, SEXP row, SEXP filled, SEXP threads) {
  return call_routine(Zsearchbest, m, pattern, counts, least, first_row, self, value, row,
                      filled, threads);
}

SEXP Tavrolin_Zcodedscan(SEXP codes, SEXP columns, SEXP maps, SEXP fill, SEXP block,
                         SEXP partial, SEXP patterns, SEXP max_patterns, SEXP threads) {
  return call_routine(Zcodedscan, codes, columns, maps, fill, block, partial, patterns,
                      max_patterns, threads);
}

// The sixteen arguments are matched by position alone, from the R call through this signature to
// the computing function; a change of order has to be made in all three places together.
SEXP Tavrolin_Zcodedsearch(SEXP codes, SEXP columns, SEXP maps, SEXP fill, SEXP rows,
                           SEXP ntargets, SEXP typed, SEXP least, SEXP self, SEXP keep,
                           SEXP bounds, SEXP patterns, SEXP block, SEXP skip, SEXP progress,
                           SEXP threads) {
  return call_routine(Zcodedsearch, codes, columns, maps, fill, rows, ntargets, typed, least,
                      self, keep, bounds, patterns, block, skip, progress, threads);
}

SEXP Tavrolin_Zdbcomparepairwise(SEXP db, SEXP nloci, SEXP showprogress) {
  return call_routine(Zdbcomparepairwise, db, nloci, showprogress);
}

SEXP Tavrolin_Zdbcomparepairwisetrackhits(SEXP db, SEXP nloci, SEXP threshold,
                                          SEXP showprogress) {
  return call_routine(Zdbcomparepairwisetrackhits, db, nloci, threshold, showprogress);
}

SEXP Tavrolin_Zdbcomparepairwisemc(SEXP db, SEXP nloci, SEXP stride, SEXP start) {
  return call_routine(Zdbcomparepairwisemc, db, nloci, stride, start);
}

SEXP Tavrolin_Zdbcomparepairwisemctrackhits(SEXP db, SEXP nloci, SEXP threshold, SEXP stride,
                                            SEXP start) {
  return call_routine(Zdbcomparepairwisemctrackhits, db, nloci, threshold, stride, start);
}

SEXP Tavrolin_Zdbcompare(SEXP db, SEXP nloci, SEXP threshold, SEXP stride, SEXP start,
                         SEXP progress, SEXP missing_matches) {
  return call_routine(Zdbcompare, db, nloci, threshold, stride, start, progress,
                      missing_matches);
}

SEXP Tavrolin_Zdbcomparethreads(SEXP codes, SEXP threshold, SEXP stride, SEXP start,
                                SEXP progress, SEXP missing_matches, SEXP threads,
                                SEXP max_hits) {
  return call_routine(Zdbcomparethreads, codes, threshold, stride, start, progress,
                      missing_matches, threads, max_hits);
}

SEXP Tavrolin_Zcodefingerprint(SEXP x) {
  return call_routine(Zcodefingerprint, x);
}

SEXP Tavrolin_Zsearchdatabase(SEXP codes, SEXP sizes, SEXP db_wild, SEXP known, SEXP wild,
                              SEXP qcodes, SEXP qstart, SEXP rule, SEXP mismatches,
                              SEXP min_loci, SEXP progress, SEXP threads, SEXP max_hits,
                              SEXP method) {
  return call_routine(Zsearchdatabase, codes, sizes, db_wild, known, wild, qcodes, qstart, rule,
                      mismatches, min_loci, progress, threads, max_hits, method);
}

SEXP Tavrolin_Zsharedmoments(SEXP joint, SEXP use, SEXP weights, SEXP progress) {
  return call_routine(Zsharedmoments, joint, use, weights, progress);
}

// With no arguments both parameter packs are empty: the tuple holds nothing, the routine is
// registered with a count of 0, and the frame still handles exceptions and the random-number
// scope.
SEXP Tavrolin_Zsimdkernels() { return call_routine(Zsimdkernels); }

SEXP Tavrolin_Zproductdist(SEXP values, SEXP probs, SEXP first_row, SEXP end_row,
                           SEXP event_count, SEXP zero_mass, SEXP infinite_mass,
                           SEXP cumulative) {
  return call_routine(Zproductdist, values, probs, first_row, end_row, event_count, zero_mass,
                      infinite_mass, cumulative);
}

SEXP Tavrolin_Zexactq(SEXP threshold, SEXP values, SEXP probs, SEXP first_row, SEXP end_row,
                      SEXP zero_mass) {
  return call_routine(Zexactq, threshold, values, probs, first_row, end_row, zero_mass);
}

SEXP Tavrolin_Zdistapprox(SEXP dist, SEXP max_points, SEXP ratio, SEXP ratio_factor,
                          SEXP method) {
  return call_routine(Zdistapprox, dist, max_points, ratio, ratio_factor, method);
}

SEXP Tavrolin_tail_probs(SEXP thresholds, SEXP values, SEXP probs, SEXP first_row,
                         SEXP end_row, SEXP carry) {
  return call_routine(tail_probs, thresholds, values, probs, first_row, end_row, carry);
}

SEXP Tavrolin_tail_meet(SEXP thresholds, SEXP values, SEXP probs, SEXP first_row, SEXP end_row,
                        SEXP lead, SEXP split, SEXP threads, SEXP progress) {
  return call_routine(tail_meet, thresholds, values, probs, first_row, end_row, lead, split,
                      threads, progress);
}

SEXP Tavrolin_tail_prune(SEXP thresholds, SEXP values, SEXP probs, SEXP first_row, SEXP end_row,
                         SEXP lead, SEXP split, SEXP max_rows, SEXP threads, SEXP progress) {
  return call_routine(tail_prune, thresholds, values, probs, first_row, end_row, lead, split,
                      max_rows, threads, progress);
}

SEXP Tavrolin_simulate_pairs(SEXP freqs, SEXP n_alleles, SEXP k, SEXP theta, SEXP tables,
                             SEXP thresholds, SEXP n, SEXP seed, SEXP threads, SEXP progress) {
  return call_routine(simulate_pairs, freqs, n_alleles, k, theta, tables, thresholds, n, seed,
                      threads, progress);
}

SEXP Tavrolin_ZfindIntervalcpp(SEXP x, SEXP breaks) {
  return call_routine(ZfindIntervalcpp, x, breaks);
}

SEXP Tavrolin_Zstl_nth_element(SEXP x, SEXP n) { return call_routine(Zstl_nth_element, x, n); }

SEXP Tavrolin_Zsumprodxy(SEXP x, SEXP y) { return call_routine(Zsumprodxy, x, y); }

// A new parameter has to be added to the computing function, to this signature and to the
// forwarded list. Forgetting it in the forwarded list trips the static_assert; the count in the
// table below follows by itself.
SEXP Tavrolin_Zallfinitepos(SEXP x, SEXP from, SEXP to) {
  return call_routine(Zallfinitepos, x, from, to);
}

SEXP Tavrolin_Zcolumncodes(SEXP columns) { return call_routine(Zcolumncodes, columns); }

SEXP Tavrolin_Zrecodecolumns(SEXP codes, SEXP columns, SEXP maps, SEXP fill, SEXP dimnames) {
  return call_routine(Zrecodecolumns, codes, columns, maps, fill, dimnames);
}

}  // extern "C"

// ---- registration --------------------------------------------------------

// Registered with their exact argument counts, so that a .Call with the
// wrong number of arguments is refused by R instead of reading arguments
// that were never passed.
// (Cast through void (*)(), the one function type that converts to any
// other without a warning.)
#define TAVROLIN_ROUTINE(name)                                                     \
  {                                                                                \
    "Tavrolin_" #name,                                                             \
        reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(&Tavrolin_##name)), \
        arity(name)                                                                \
  }

// Each entry expands to a name, a pointer and a count: Zexactq gives "Tavrolin_Zexactq", the
// address of that frame and 6. R finds routines by name, so the order is free, but the row of
// nulls must stay last because R reads the table until it meets it. A frame without an entry here
// is not registered.
static const R_CallMethodDef call_methods[] = {
    TAVROLIN_ROUTINE(Zrmp),
    TAVROLIN_ROUTINE(Zrmpcpp),
    TAVROLIN_ROUTINE(Zrmpcppmat),
    TAVROLIN_ROUTINE(Zprnextallele),
    TAVROLIN_ROUTINE(Zprnextalleles),
    TAVROLIN_ROUTINE(Zcountallelescpp),
    TAVROLIN_ROUTINE(Zki),
    TAVROLIN_ROUTINE(ZcompKIwithtable),
    TAVROLIN_ROUTINE(ZcompKItargetsdbwithtable),
    TAVROLIN_ROUTINE(ZcompKItargetrowsdb),
    TAVROLIN_ROUTINE(ZcompKIpairswithtable),
    TAVROLIN_ROUTINE(ZsearchKItargetrowsdb),
    TAVROLIN_ROUTINE(Zsearchbest),
    TAVROLIN_ROUTINE(Zcodedscan),
    TAVROLIN_ROUTINE(Zcodedsearch),
    TAVROLIN_ROUTINE(Zpedigreeloci),
    TAVROLIN_ROUTINE(Zpedigreefamilies),
    TAVROLIN_ROUTINE(Zdvipairs),
    TAVROLIN_ROUTINE(Zdbcomparepairwise),
    TAVROLIN_ROUTINE(Zdbcomparepairwisetrackhits),
    TAVROLIN_ROUTINE(Zdbcomparepairwisemc),
    TAVROLIN_ROUTINE(Zdbcomparepairwisemctrackhits),
    TAVROLIN_ROUTINE(Zdbcompare),
    TAVROLIN_ROUTINE(Zdbcomparethreads),
    TAVROLIN_ROUTINE(Zcodefingerprint),
    TAVROLIN_ROUTINE(Zsimdkernels),
    TAVROLIN_ROUTINE(Zproductdist),
    TAVROLIN_ROUTINE(Zexactq),
    TAVROLIN_ROUTINE(Zdistapprox),
    TAVROLIN_ROUTINE(tail_probs),
    TAVROLIN_ROUTINE(tail_meet),
    TAVROLIN_ROUTINE(tail_prune),
    TAVROLIN_ROUTINE(simulate_pairs),
    TAVROLIN_ROUTINE(ZfindIntervalcpp),
    TAVROLIN_ROUTINE(Zstl_nth_element),
    TAVROLIN_ROUTINE(Zsumprodxy),
    TAVROLIN_ROUTINE(Zallfinitepos),
    TAVROLIN_ROUTINE(Zcolumncodes),
    TAVROLIN_ROUTINE(Zrecodecolumns),
    TAVROLIN_ROUTINE(Zsearchdatabase),
    TAVROLIN_ROUTINE(Zsharedmoments),
    {nullptr, nullptr, 0}};

#undef TAVROLIN_ROUTINE

// R looks this function up by its name, formed from the library's name, when it loads the library;
// renaming either one alone would leave the routines unregistered. The attribute keeps the symbol
// exported even when the others are hidden.
extern "C" attribute_visible void R_init_Tavrolin(DllInfo* dll) {
  // The kernel setting is read here, on the R thread, before any worker
  // thread can ask for it; the package's load reports a setting it cannot
  // honour.
  tavrolin::kernels::choice();
  // Only the .Call table is given; the null pointers stand for the .C, .Fortran and .External
  // tables.
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  // Turns off the search for unregistered symbols, so a name that is missing from the table fails
  // instead of being looked up in the library.
  R_useDynamicSymbols(dll, FALSE);
}
