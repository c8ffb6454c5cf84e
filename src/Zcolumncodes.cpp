// Distinct values of each column of a table and every cell's code among
// them, in one hashed pass per column: the R layer canonicalises allele
// labels on the few distinct values only, then maps cells by their codes.
#include <Rcpp.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "checks.h"
#include "routines.h"

namespace {

constexpr int empty_slot = -1;
// Open addressing stays short-probed while at most half the slots are used.
constexpr R_xlen_t min_load_factor_inverse = 2;
// Fibonacci hashing: the multiplier spreads keys that differ in few bits
// (nearby doubles, pointers to neighbouring strings) over the table.
constexpr std::uint64_t hash_multiplier = 0x9E3779B97F4A7C15ULL;

// One column's cells as the 64-bit keys they are hashed and compared by:
// integers by value, doubles by their bit pattern (NA and NaN stay apart,
// and canonicalisation merges whatever else needs merging), strings by
// their cached CHARSXP, which R shares between equal strings.
struct ColumnKeys {
  const int* ints = nullptr;
  const double* reals = nullptr;
  const SEXP* strings = nullptr;

  std::uint64_t operator[](R_xlen_t i) const {
    if (ints) return static_cast<std::uint64_t>(static_cast<std::uint32_t>(ints[i]));
    if (reals) {
      std::uint64_t bits;
      std::memcpy(&bits, reals + i, sizeof bits);
      return bits;
    }
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(strings[i]));
  }
};

ColumnKeys column_keys(SEXP col, int j) {
  ColumnKeys keys;
  switch (TYPEOF(col)) {
    case LGLSXP:
      keys.ints = LOGICAL_RO(col);
      break;
    case INTSXP:
      keys.ints = INTEGER_RO(col);
      break;
    case REALSXP:
      keys.reals = REAL_RO(col);
      break;
    case STRSXP:
      keys.strings = STRING_PTR_RO(col);
      break;
    default:
      tavrolin::arg_error("columns", "element %d must be a logical, integer, double or character vector",
                          j + 1);
  }
  return keys;
}

int table_bits(R_xlen_t n) {
  int bits = 4;
  while ((static_cast<R_xlen_t>(1) << bits) < n * min_load_factor_inverse) ++bits;
  return bits;
}

// Codes (1-based, in order of first appearance) of the n cells, with the row
// of each distinct value's first appearance appended to `first_rows`. The
// table comes in empty and is left empty.
void code_column(const ColumnKeys& keys, R_xlen_t n, int bits, std::vector<int>& table,
                 std::vector<std::uint64_t>& distinct, std::vector<R_xlen_t>& first_rows,
                 int* codes) {
  const std::uint64_t mask = (static_cast<std::uint64_t>(1) << bits) - 1;
  const int shift = 64 - bits;
  int* slots = table.data();
  for (R_xlen_t i = 0; i < n; ++i) {
    const std::uint64_t key = keys[i];
    std::uint64_t s = (key * hash_multiplier) >> shift;
    for (;;) {
      const int code = slots[s];
      if (code == empty_slot) {
        slots[s] = static_cast<int>(distinct.size());
        codes[i] = static_cast<int>(distinct.size()) + 1;
        distinct.push_back(key);  // capacity reserved for n keys: no reallocation
        first_rows.push_back(i);
        break;
      }
      if (distinct[static_cast<std::size_t>(code)] == key) {
        codes[i] = code + 1;
        break;
      }
      s = (s + 1) & mask;
    }
  }
  // Clear only the slots this column used, so a column of few distinct
  // values costs nothing to reset however large the table is.
  for (const std::uint64_t key : distinct) {
    std::uint64_t s = (key * hash_multiplier) >> shift;
    while (slots[s] != empty_slot) {
      slots[s] = empty_slot;
      s = (s + 1) & mask;
    }
  }
}

SEXP first_values(SEXP col, const std::vector<R_xlen_t>& rows) {
  const R_xlen_t m = static_cast<R_xlen_t>(rows.size());
  Rcpp::RObject out(tavrolin::alloc_vector(TYPEOF(col), m));
  switch (TYPEOF(col)) {
    case LGLSXP:
      for (R_xlen_t k = 0; k < m; ++k) LOGICAL(out)[k] = LOGICAL_RO(col)[rows[k]];
      break;
    case INTSXP:
      for (R_xlen_t k = 0; k < m; ++k) INTEGER(out)[k] = INTEGER_RO(col)[rows[k]];
      break;
    case REALSXP:
      for (R_xlen_t k = 0; k < m; ++k) REAL(out)[k] = REAL_RO(col)[rows[k]];
      break;
    default:
      for (R_xlen_t k = 0; k < m; ++k) SET_STRING_ELT(out, k, STRING_ELT(col, rows[k]));
  }
  return out;
}

}  // namespace

List Zcolumncodes(const List& columns) {
  const int ncol = static_cast<int>(columns.size());
  R_xlen_t n = 0;
  for (int j = 0; j < ncol; ++j) {
    SEXP col = columns[j];
    column_keys(col, j);
    if (j == 0) n = XLENGTH(col);
    if (XLENGTH(col) != n)
      tavrolin::arg_error("columns", "element %d has %lld values; element 1 has %lld", j + 1,
                          static_cast<long long>(XLENGTH(col)), static_cast<long long>(n));
  }
  if (n > INT_MAX) tavrolin::arg_error("columns", "has more than %d rows", INT_MAX);
  const int bits = table_bits(n);
  std::vector<int> table(static_cast<std::size_t>(1) << bits, empty_slot);
  std::vector<std::uint64_t> distinct;
  std::vector<R_xlen_t> first_rows;
  distinct.reserve(static_cast<std::size_t>(n));
  first_rows.reserve(static_cast<std::size_t>(n));
  List codes(ncol), values(ncol);
  for (int j = 0; j < ncol; ++j) {
    Rcpp::checkUserInterrupt();
    SEXP col = columns[j];
    Rcpp::IntegerVector code(tavrolin::alloc_vector(INTSXP, n));
    distinct.clear();
    first_rows.clear();
    code_column(column_keys(col, j), n, bits, table, distinct, first_rows, code.begin());
    codes[j] = code;
    values[j] = first_values(col, first_rows);
  }
  return List::create(Rcpp::Named("codes") = codes, Rcpp::Named("values") = values);
}
