// Kinship indices between profiles from allele frequencies: per locus, the
// likelihood ratio of a relationship given by (k0, k1, k2) against
// unrelatedness, under the population-structure correction theta.
#include <Rcpp.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>
#include <vector>

#include "checks.h"
#include "routines.h"

namespace {

// The relationship and theta, with the shared denominators (t + t) + 1 and
// 1 + t computed the way every factor uses them.
struct Relationship {
  double k0, k1, k2, t;
  double one_minus_t, two_t, three_t, s_den, t_den;

  Relationship(double k0_, double k1_, double k2_, double theta)
      : k0(k0_), k1(k1_), k2(k2_), t(theta), one_minus_t(1.0 - theta), two_t(theta + theta),
        three_t(3.0 * theta), s_den((theta + theta) + 1.0), t_den(1.0 + theta) {}

  double s1(double q) const { return (one_minus_t * q + t) / s_den; }
  double s2(double q) const { return (one_minus_t * q + two_t) / s_den; }
  double s3(double q) const { return (three_t + one_minus_t * q) / s_den; }
  double t1(double q) const { return (one_minus_t * q + t) / t_den; }
  double t2(double q) const { return (one_minus_t * q + two_t) / t_den; }
};

// y's genotype relative to x = (A, B) is summed up by how often A and how
// often B occur among y's two alleles: case = (#A) + 3 * (#B). A homozygous
// x counts the same allele twice, so its cases are 0, 4 and 8.
inline int match_case(int a, int b, int c, int d) {
  return (c == a) + (d == a) + 3 * ((c == b) + (d == b));
}

constexpr int kCases = 9;

// A row of y missing an allele takes a factor of 1.0, which leaves its cell
// exactly as it was: the cell only ever holds 1.0 or products, never a
// signalling NaN that a multiplication would alter.
constexpr int kMissing = kCases;

// The kinship factor of one case; qa and qb are the frequencies of A and B.
double case_factor(const Relationship& r, bool homozygous, int which, double qa, double qb) {
  const double k0 = r.k0, k1 = r.k1, k2 = r.k2;
  if (homozygous) {
    switch (which) {
      case 8: {  // y = A,A
        const double s3 = r.s3(qa);
        return k0 + (k1 / s3 + k2 / (r.t2(qa) * s3));
      }
      case 4:  // A once
        return k0 + 0.5 * k1 / r.s2(qa);
      default:
        return k0;
    }
  }
  switch (which) {
    case 1:  // A once, no B
      return k0 + 0.25 * k1 / r.s1(qa);
    case 3:  // B once, no A
      return k0 + 0.25 * k1 / r.s1(qb);
    case 2:  // y = A,A
      return k0 + 0.5 * k1 / r.s2(qa);
    case 6:  // y = B,B
      return k0 + 0.5 * k1 / r.s2(qb);
    case 4:  // y = A,B in either order
      return k0 + (0.25 * k1 * (1.0 / r.s1(qa) + 1.0 / r.s1(qb)) +
                   0.5 * k2 * (1.0 / r.t1(qa)) / r.s1(qb));
    default:
      return k0;
  }
}

std::string locus_text(int v) { return v == NA_INTEGER ? "NA" : std::to_string(v); }

// Locus numbers must name existing column pairs; NA names none.
void check_loci(const IntegerVector& loci, int count, const char* loci_name,
                const IntegerMatrix& m, const char* m_name) {
  const int pairs = m.ncol() / 2;
  for (int p = 0; p < count; ++p) {
    const int v = loci[p];
    if (v == NA_INTEGER || v < 0 || v >= pairs)
      tavrolin::arg_error(loci_name,
                          "holds locus number %s at position %d; '%s' has %d column pairs, "
                          "numbered from 0",
                          locus_text(v), p + 1, m_name, pairs);
  }
}

// Reads x's frequency table: an allele index outside the rows of 'freqs' is
// an error, never a read outside it.
struct FrequencyColumns {
  const double* data;
  int nalleles;

  double at(int allele, int position, int row, int col) const {
    if (allele < 1 || allele > nalleles)
      tavrolin::arg_error("x",
                          "holds allele index %d in row %d, column %d; indices must lie in "
                          "1..%d (the rows of 'freqs')",
                          allele, row + 1, col + 1, nalleles);
    return data[(allele - 1) + static_cast<R_xlen_t>(nalleles) * position];
  }
};

// One row of x at one locus position, ready for the comparison with y:
// usable is false when an allele is missing.
struct XLocus {
  bool usable = false;
  int a = 0, b = 0;
  std::array<double, kCases + 1> factor{};
};

XLocus prepare_x(const int* x, int nrow, int row, int locus, int position,
                 const FrequencyColumns& freqs, const Relationship& rel) {
  XLocus out;
  const int col = 2 * locus;
  const int a = x[row + static_cast<R_xlen_t>(nrow) * col];
  const int b = x[row + static_cast<R_xlen_t>(nrow) * (col + 1)];
  // A present allele is checked even when its partner is missing.
  if (a != NA_INTEGER) freqs.at(a, position, row, col);
  if (b != NA_INTEGER) freqs.at(b, position, row, col + 1);
  if (a == NA_INTEGER || b == NA_INTEGER) return out;
  const double qa = freqs.at(a, position, row, col);
  const double qb = freqs.at(b, position, row, col + 1);
  out.usable = true;
  out.a = a;
  out.b = b;
  for (int c = 0; c < kCases; ++c) out.factor[c] = case_factor(rel, a == b, c, qa, qb);
  out.factor[kMissing] = 1.0;
  return out;
}

// Rows of y handled together: the cases of a block are classified first, in
// a loop of fixed length that compiles to vector comparisons, then looked up
// and multiplied into the block's result cells, which stay in cache while
// every locus position multiplies into them.
constexpr int kRowBlock = 2048;

// The case of each of `count` rows of y at one locus position (kMissing when
// an allele is missing).
inline void classify(int a, int b, const int* yc, const int* yd, int count, int* cases) {
  const int na = NA_INTEGER;
  for (int j = 0; j < count; ++j) {
    const int c = yc[j], d = yd[j];
    const int which = match_case(a, b, c, d);
    cases[j] = (c == na) | (d == na) ? kMissing : which;
  }
}

inline void classify_block(int a, int b, const int* yc, const int* yd, int count, int* cases) {
  if (count == kRowBlock)
    classify(a, b, yc, yd, kRowBlock, cases);  // fixed trip count
  else
    classify(a, b, yc, yd, count, cases);
}

// Row 0 of x against every row of y. x's alleles, frequencies and factors
// are settled per locus position before any row of y is read.
void unpaired_kernel(const std::vector<XLocus>& xs, const int* y, int ny, const int* y_loci,
                     double* out, R_xlen_t position_step) {
  const int npos = static_cast<int>(xs.size());
  // On the stack, so the compiler knows it shares no storage with y.
  int cases[kRowBlock];
  for (int j0 = 0; j0 < ny; j0 += kRowBlock) {
    const int count = std::min(kRowBlock, ny - j0);
    for (int p = 0; p < npos; ++p) {
      const XLocus& xl = xs[p];
      if (!xl.usable) continue;
      const int* yc = y + static_cast<R_xlen_t>(ny) * (2 * y_loci[p]) + j0;
      const int* yd = yc + ny;
      classify_block(xl.a, xl.b, yc, yd, count, cases);
      double* dst = out + position_step * p + j0;
      const double* factor = xl.factor.data();
      const int* which = cases;
      for (int j = 0; j < count; ++j) dst[j] = dst[j] * factor[which[j]];
    }
  }
}

// Row i of x against row i of y, each with its own frequencies.
void paired_kernel(const int* x, int nx, const int* y, int ny, const int* x_loci,
                   const int* y_loci, int npos, const FrequencyColumns& freqs,
                   const Relationship& rel, double* out, R_xlen_t position_step) {
  for (int p = 0; p < npos; ++p) {
    const int xcol = 2 * x_loci[p];
    const int* xa = x + static_cast<R_xlen_t>(nx) * xcol;
    const int* xb = xa + nx;
    const int* yc = y + static_cast<R_xlen_t>(ny) * (2 * y_loci[p]);
    const int* yd = yc + ny;
    double* dst = out + position_step * p;
    for (int i = 0; i < ny; ++i) {
      const int a = xa[i], b = xb[i];
      if (a != NA_INTEGER) freqs.at(a, p, i, xcol);
      if (b != NA_INTEGER) freqs.at(b, p, i, xcol + 1);
      if (a == NA_INTEGER || b == NA_INTEGER) continue;
      const double qa = freqs.at(a, p, i, xcol);
      const double qb = freqs.at(b, p, i, xcol + 1);
      const int c = yc[i], d = yd[i];
      if (c == NA_INTEGER || d == NA_INTEGER) continue;
      dst[i] = dst[i] * case_factor(rel, a == b, match_case(a, b, c, d), qa, qb);
    }
  }
}

}  // namespace

NumericMatrix Zki(const IntegerMatrix& x, int paired, const IntegerMatrix& y,
                  const IntegerVector& x_loci, const IntegerVector& y_loci,
                  const NumericMatrix& freqs, double k0, double k1, double k2, double theta,
                  int per_locus) {
  if (per_locus < 0) tavrolin::arg_error("per_locus", "must be 0 or more, not %d", per_locus);
  const int npos = static_cast<int>(x_loci.size());
  if (y_loci.size() < x_loci.size())
    tavrolin::arg_error("y_loci", "has %d entries, fewer than the %d of 'x_loci'",
                        static_cast<int>(y_loci.size()), npos);
  const long long wide = static_cast<long long>(per_locus) * npos;
  if (wide > INT_MAX)
    tavrolin::arg_error("per_locus", "of %d spaces %d locus positions over more than %d columns",
                        per_locus, npos, INT_MAX);
  check_loci(x_loci, npos, "x_loci", x, "x");
  check_loci(y_loci, npos, "y_loci", y, "y");
  if (npos > 0 && freqs.ncol() < npos)
    tavrolin::arg_error("freqs", "has %d columns, fewer than the %d locus positions of 'x_loci'",
                        freqs.ncol(), npos);

  const int nx = x.nrow();
  const int ny = y.nrow();
  if (paired != 0 && nx < ny)
    tavrolin::arg_error("x", "has %d rows, fewer than the %d rows of 'y'", nx, ny);
  if (paired == 0 && nx == 0 && ny > 0)
    tavrolin::arg_error("x", "has no rows; its row 1 is compared with every row of 'y'");

  const int ncol = wide >= 1 ? static_cast<int>(wide) : 1;
  NumericMatrix out = tavrolin::alloc_numeric_matrix(ny, ncol);
  std::fill(out.begin(), out.end(), 1.0);

  const Relationship rel(k0, k1, k2, theta);
  const FrequencyColumns fc{freqs.begin(), freqs.nrow()};
  const R_xlen_t position_step = static_cast<R_xlen_t>(ny) * per_locus;
  if (paired != 0) {
    paired_kernel(x.begin(), nx, y.begin(), ny, x_loci.begin(), y_loci.begin(), npos, fc, rel,
                  out.begin(), position_step);
  } else if (nx > 0) {
    std::vector<XLocus> xs(npos);
    for (int p = 0; p < npos; ++p) xs[p] = prepare_x(x.begin(), nx, 0, x_loci[p], p, fc, rel);
    unpaired_kernel(xs, y.begin(), ny, y_loci.begin(), out.begin(), position_step);
  }
  return out;
}
