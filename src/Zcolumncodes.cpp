// Distinct values of each column of a table and every cell's code among
// them, in one hashed pass per column, and the mapping of such codes
// through small per-column tables: the R layer canonicalises allele labels
// on the few distinct values only and maps the cells by their codes.
#include <Rcpp.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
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

// The cells of one column, through the pointer of its type.
struct ColumnKeys {
  const int* ints = nullptr;
  const double* reals = nullptr;
  const SEXP* strings = nullptr;
  R_xlen_t offset = 0;
};

// Cells as the 64-bit keys they are hashed and compared by: integers by
// value, doubles by their bit pattern (NA and NaN stay apart, and
// canonicalisation merges whatever else needs merging), strings by their
// cached CHARSXP, which R shares between equal strings. One reader per cell
// type, so that the hashing loop is compiled once per type with no test of
// the type per cell.
struct IntKeys {
  const int* cells;
  std::uint64_t operator[](R_xlen_t i) const {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(cells[i]));
  }
};

struct RealKeys {
  const double* cells;
  std::uint64_t operator[](R_xlen_t i) const {
    std::uint64_t bits;
    std::memcpy(&bits, cells + i, sizeof bits);
    return bits;
  }
};

struct StringKeys {
  const SEXP* cells;
  std::uint64_t operator[](R_xlen_t i) const {
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(cells[i]));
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
      tavrolin::arg_error(
          "columns", "element %d must be a logical, integer, double or character vector", j + 1);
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
// table comes in empty and is left empty. Returns false, with the codes
// incomplete, when the column has more distinct values than a Code holds.
template <typename Code, typename Keys>
bool code_column(const Keys keys, R_xlen_t n, int bits, std::vector<int>& table,
                 std::vector<std::uint64_t>& distinct, std::vector<R_xlen_t>& first_rows,
                 Code* codes) {
  constexpr std::size_t max_code = std::numeric_limits<Code>::max();
  const std::uint64_t mask = (static_cast<std::uint64_t>(1) << bits) - 1;
  const int shift = 64 - bits;
  int* slots = table.data();
  // Read through a local pointer: a store of a byte code may alias anything,
  // so the vector's own would be loaded again for every cell.
  const std::uint64_t* seen = distinct.data();
  bool fits = true;
  for (R_xlen_t i = 0; i < n; ++i) {
    const std::uint64_t key = keys[i];
    std::uint64_t s = (key * hash_multiplier) >> shift;
    for (;;) {
      const int code = slots[s];
      if (code == empty_slot) {
        if (distinct.size() == max_code) {
          fits = false;
          break;
        }
        slots[s] = static_cast<int>(distinct.size());
        distinct.push_back(key);  // capacity reserved for n keys: no reallocation
        first_rows.push_back(i);
        seen = distinct.data();
        codes[i] = static_cast<Code>(distinct.size());
        break;
      }
      if (seen[code] == key) {
        codes[i] = static_cast<Code>(code + 1);
        break;
      }
      s = (s + 1) & mask;
    }
    if (!fits) break;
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
  return fits;
}

template <typename Code>
bool code_any_column(const ColumnKeys& keys, R_xlen_t n, int bits, std::vector<int>& table,
                     std::vector<std::uint64_t>& distinct, std::vector<R_xlen_t>& first_rows,
                     Code* codes) {
  distinct.clear();
  first_rows.clear();
  if (keys.ints)
    return code_column(IntKeys{keys.ints + keys.offset}, n, bits, table, distinct, first_rows,
                       codes);
  if (keys.reals)
    return code_column(RealKeys{keys.reals + keys.offset}, n, bits, table, distinct, first_rows,
                       codes);
  return code_column(StringKeys{keys.strings + keys.offset}, n, bits, table, distinct, first_rows,
                     codes);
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

// One column of the table: a vector element of the list, or one column of
// a matrix element.
struct Column {
  SEXP source;
  R_xlen_t offset;
  int element;
};

// Every column of the list, a matrix element standing for its columns, all
// of the same length.
std::vector<Column> table_columns(const List& columns, R_xlen_t& n) {
  std::vector<Column> out;
  n = -1;
  for (int e = 0; e < static_cast<int>(columns.size()); ++e) {
    SEXP col = columns[e];
    column_keys(col, e);
    const bool matrix = Rf_isMatrix(col);
    const R_xlen_t len = matrix ? Rf_nrows(col) : XLENGTH(col);
    const int width = matrix ? Rf_ncols(col) : 1;
    if (n < 0) n = len;
    if (len != n)
      tavrolin::arg_error("columns", "element %d has columns of %lld values; element 1 has %lld",
                          e + 1, static_cast<long long>(len), static_cast<long long>(n));
    for (int j = 0; j < width; ++j) out.push_back(Column{col, len * j, e});
  }
  if (n < 0) n = 0;
  return out;
}

}  // namespace

List Zcolumncodes(const List& columns) {
  R_xlen_t n = 0;
  const std::vector<Column> table = table_columns(columns, n);
  if (n > INT_MAX) tavrolin::arg_error("columns", "has more than %d rows", INT_MAX);
  const int ncol = static_cast<int>(table.size());
  const int bits = table_bits(n);
  std::vector<int> slots(static_cast<std::size_t>(1) << bits, empty_slot);
  std::vector<std::uint64_t> distinct;
  std::vector<R_xlen_t> first_rows;
  distinct.reserve(static_cast<std::size_t>(n));
  first_rows.reserve(static_cast<std::size_t>(n));
  // Bytes while every column has at most 255 distinct values, as allele
  // columns do: a quarter of the memory to fill and to read back. The first
  // column with more widens the codes done so far to integers.
  Rcpp::RObject codes(tavrolin::alloc_vector(RAWSXP, n * ncol));
  Rbyte* bytes = RAW(codes);
  int* ints = nullptr;
  List values(ncol);
  for (int j = 0; j < ncol; ++j) {
    Rcpp::checkUserInterrupt();
    const Column& col = table[static_cast<std::size_t>(j)];
    ColumnKeys keys = column_keys(col.source, col.element);
    keys.offset = col.offset;
    if (ints == nullptr &&
        !code_any_column(keys, n, bits, slots, distinct, first_rows, bytes + n * j)) {
      Rcpp::RObject wide(tavrolin::alloc_vector(INTSXP, n * ncol));
      ints = INTEGER(wide);
      std::copy(bytes, bytes + n * j, ints);
      codes = wide;
      bytes = nullptr;
    }
    if (ints != nullptr) code_any_column(keys, n, bits, slots, distinct, first_rows, ints + n * j);
    for (R_xlen_t& r : first_rows) r += col.offset;
    values[j] = first_values(col.source, first_rows);
  }
  codes.attr("dim") = Rcpp::Dimension(static_cast<int>(n), ncol);
  return List::create(Rcpp::Named("codes") = codes, Rcpp::Named("values") = values);
}

namespace {

// The map of one output column, read once as a pointer and its length.
struct CodeMap {
  const int* to = nullptr;
  int size = 0;
};

std::vector<CodeMap> read_maps(const List& maps, int nout) {
  if (maps.size() != nout)
    tavrolin::arg_error("maps", "has %d elements; 'columns' has %d", static_cast<int>(maps.size()),
                        nout);
  std::vector<CodeMap> out(static_cast<std::size_t>(nout));
  for (int k = 0; k < nout; ++k) {
    SEXP m = maps[k];
    if (TYPEOF(m) != INTSXP)
      tavrolin::arg_error("maps", "element %d must be an integer vector", k + 1);
    out[static_cast<std::size_t>(k)] = CodeMap{INTEGER_RO(m), static_cast<int>(XLENGTH(m))};
  }
  return out;
}

// How Zrecodecolumns treats a locus with one allele and one blank: as it
// is, or as a homozygote, with or without a record of the cells it filled
// (the profile reader keeps one, to give the other reading back; an index
// against frequencies needs none).
constexpr int fill_none = 0;
constexpr int fill_recorded = 1;
constexpr int fill_unrecorded = 2;

// Out of line and taking copies, so that the loops below keep their values
// in registers rather than in memory for an error that never comes.
[[noreturn]] void code_beyond_map(int c, R_xlen_t row, int k, int size) {
  tavrolin::arg_error("codes", "holds code %d in row %lld of column %d; its map has %d entries", c,
                      static_cast<long long>(row + 1), k + 1, size);
}

// A map entry, NA for a missing code; a code beyond the map is the caller's
// error, never a read outside it.
inline int mapped(int c, const CodeMap& map, R_xlen_t row, int k) {
  if (c == NA_INTEGER) return NA_INTEGER;
  if (c < 1 || c > map.size) code_beyond_map(c, row, k, map.size);
  return map.to[c - 1];
}

template <typename Code>
void recode_column(const Code* code, R_xlen_t n, const CodeMap& map, int k, int* out) {
  for (R_xlen_t i = 0; i < n; ++i) out[i] = mapped(code[i], map, i, k);
}

// Both columns of a locus in one pass, a lone allele copied to its blank
// partner as the cells are mapped.
template <typename Code>
void recode_filled_pair(const Code* code_a, const Code* code_b, R_xlen_t n, const CodeMap& map_a,
                        const CodeMap& map_b, int k, int* out_a, int* out_b) {
  for (R_xlen_t i = 0; i < n; ++i) {
    const int a = mapped(code_a[i], map_a, i, k);
    const int b = mapped(code_b[i], map_b, i, k + 1);
    out_a[i] = a == NA_INTEGER ? b : a;
    out_b[i] = b == NA_INTEGER ? a : b;
  }
}

// The positions (1-based, in the result) of the cells filled, ascending:
// the homozygote reading keeps them so that the other reading can be had
// again.
NumericVector fill_recorded_cells(int* res, R_xlen_t n, int nout) {
  R_xlen_t nfilled = 0;
  for (int k = 0; k < nout; k += 2) {
    const int* a = res + n * k;
    const int* b = a + n;
    for (R_xlen_t i = 0; i < n; ++i) nfilled += (a[i] == NA_INTEGER) != (b[i] == NA_INTEGER);
  }
  NumericVector filled = tavrolin::alloc_numeric(nfilled);
  if (nfilled == 0) return filled;
  double* pos = filled.begin();
  for (int k = 0; k < nout; k += 2) {
    int* a = res + n * k;
    int* b = a + n;
    for (R_xlen_t i = 0; i < n; ++i) {
      if ((a[i] == NA_INTEGER) == (b[i] == NA_INTEGER)) continue;
      if (a[i] == NA_INTEGER) {
        a[i] = b[i];
        *pos++ = static_cast<double>(n * k + i + 1);
      } else {
        b[i] = a[i];
        *pos++ = static_cast<double>(n * (k + 1) + i + 1);
      }
    }
  }
  std::sort(filled.begin(), filled.end());
  return filled;
}

// Row and column names of the result: each NULL or as many strings as
// there are rows or columns, checked here so that setting them cannot fail.
void check_dimnames(const List& dimnames, R_xlen_t n, int nout) {
  if (dimnames.size() != 2)
    tavrolin::arg_error("dimnames", "must be a list of two elements; it has %d",
                        static_cast<int>(dimnames.size()));
  const R_xlen_t extent[2] = {n, nout};
  for (int d = 0; d < 2; ++d) {
    SEXP names = dimnames[d];
    if (Rf_isNull(names)) continue;
    if (TYPEOF(names) != STRSXP || XLENGTH(names) != extent[d])
      tavrolin::arg_error("dimnames", "element %d must be NULL or %lld strings", d + 1,
                          static_cast<long long>(extent[d]));
  }
}

template <typename Code>
void recode_columns(const Code* in, R_xlen_t n, const IntegerVector& columns,
                    const std::vector<CodeMap>& map, int fill, int* res) {
  const int nout = static_cast<int>(columns.size());
  const auto column_of = [&](int k) { return in + n * (columns[k] - 1); };
  if (fill == fill_unrecorded) {
    for (int k = 0; k < nout; k += 2) {
      Rcpp::checkUserInterrupt();
      recode_filled_pair(column_of(k), column_of(k + 1), n, map[static_cast<std::size_t>(k)],
                         map[static_cast<std::size_t>(k) + 1], k, res + n * k, res + n * (k + 1));
    }
  } else {
    for (int k = 0; k < nout; ++k) {
      Rcpp::checkUserInterrupt();
      recode_column(column_of(k), n, map[static_cast<std::size_t>(k)], k, res + n * k);
    }
  }
}

}  // namespace

IntegerVector Zrecodecolumns(const Rcpp::RObject& codes_arg, const IntegerVector& columns,
                             const List& maps, int fill, const List& dimnames) {
  // The column reader's byte codes are read as they are; other codes as an
  // integer matrix, converted as every integer matrix argument is (which
  // reads bytes as the same numbers).
  const bool bytes = TYPEOF(codes_arg) == RAWSXP;
  const Rcpp::RObject codes(bytes ? static_cast<SEXP>(codes_arg)
                                  : tavrolin::coerce_numbers(codes_arg, INTSXP));
  if (!Rf_isMatrix(codes)) throw Rcpp::not_a_matrix();
  const R_xlen_t n = Rf_nrows(codes);
  const int ncodes = Rf_ncols(codes);
  const int nout = static_cast<int>(columns.size());
  if (fill != fill_none && fill != fill_recorded && fill != fill_unrecorded)
    tavrolin::arg_error("fill", "must be %d, %d or %d; got %d", fill_none, fill_recorded,
                        fill_unrecorded, fill);
  if (fill != fill_none && nout % 2 != 0)
    tavrolin::arg_error("columns", "must name two columns per locus to fill; it has %d", nout);
  for (int k = 0; k < nout; ++k) {
    if (columns[k] == NA_INTEGER || columns[k] < 1 || columns[k] > ncodes)
      tavrolin::arg_error("columns", "holds %d at position %d; 'codes' has %d columns", columns[k],
                          k + 1, ncodes);
  }
  check_dimnames(dimnames, n, nout);
  const std::vector<CodeMap> map = read_maps(maps, nout);
  Rcpp::IntegerVector out(tavrolin::alloc_vector(INTSXP, n * nout));
  out.attr("dim") = Rcpp::Dimension(static_cast<int>(n), nout);
  int* res = out.begin();
  if (bytes) {
    recode_columns(RAW_RO(codes), n, columns, map, fill, res);
  } else {
    recode_columns(INTEGER_RO(codes), n, columns, map, fill, res);
  }
  if (fill == fill_recorded) out.attr("filled") = fill_recorded_cells(res, n, nout);
  // Set here rather than in R, where changing an attribute of the result
  // would copy the whole matrix.
  SEXP result = out;
  SEXP names = dimnames;
  Rcpp::unwindProtect([&] {
    Rf_setAttrib(result, R_DimNamesSymbol, names);
    return R_NilValue;
  });
  return out;
}
