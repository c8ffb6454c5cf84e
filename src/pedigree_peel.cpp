// Pedigree likelihoods of one pedigree at many loci, by elimination of the
// persons' alleles (the model is documented with pedigree_likelihood() in
// R/pedigree-likelihood.R): per locus, the probability of the typed
// genotypes, or the table of one person's ordered alleles jointly with
// them. Loci are taken by worker threads in turn; each locus is summed by
// one thread alone, in a fixed order, so the result is the same for any
// number of threads.
//
// Variables: 2i is person i's paternal allele, 2i + 1 the maternal one
// (0-based). A factor is a list of variables in increasing order and a
// table over their domains, the first variable varying fastest.
#include <Rcpp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "checks.h"
#include "dbcompare_progress.h"
#include "routines.h"
#include "worker_threads.h"

namespace {

// Table cells are indexed by position in each variable's domain (dom_), not by allele. With
// variables {0, 1} over domains of 2 and 3 alleles, positions (1, 2) lie in cell 1 + 2 * 2 = 5.
// The increasing order of vars must hold, because eliminate looks variables up by binary search. A
// factor with no variables is a plain number in a one-cell table.
struct Factor {
  std::vector<int> vars;
  std::vector<double> tab;
};

// One locus' model as read on the R thread: its frequencies and mutation
// matrices, which the families of a screen share.
struct LocusModel {
  int n = 0;
  std::vector<double> f;
  std::vector<double> male;    // n x n, column-major: [from + n * to]
  // Same layout as male. The female matrix serves the maternal allele of a child, the male one the
  // paternal allele.
  std::vector<double> female;
};

// The typed persons' alleles of one pedigree at one locus: persons x 2,
// column-major, 0-based alleles, -1 untyped.
using Observations = std::vector<int>;

// One locus as read on the R thread.
struct LocusInput {
  LocusModel model;
  Observations obs;
};

// A person has both parents or neither, which read_pedigree enforces, so testing father alone is
// enough to tell founders from children.
struct Pedigree {
  int np = 0;
  std::vector<int> father;  // 0-based, -1 for founders
  std::vector<int> mother;
};

// What a locus gives back: its values, or that a sum would exceed the bound
// (with the size it would have had).
struct LocusResult {
  // Empty when over is set. Otherwise one cell when nobody is kept, or n * n cells for a kept
  // person, with paternal allele p and maternal allele m at p + n * m.
  std::vector<double> value;
  bool over = false;
  // A double, so that a size far beyond the integer types can still be reported.
  double states = 0;
};

// Sums one locus of one pedigree. The object keeps references to the pedigree, model and
// observations, so these must outlive it. Domains are fixed first, then factors are built over
// them, then variables are summed out one at a time. Each step that would walk more than
// max_states combinations stops the run with `over` set instead of allocating its table.
class Elimination {
 public:
  Elimination(const Pedigree& ped, const LocusModel& in, const Observations& obs,
              double theta, int keep, double max_states)
      : ped_(ped), in_(in), obs_(obs), theta_(theta), keep_(keep), max_states_(max_states) {}

  LocusResult run() {
    LocusResult res;
    build_domains();
    // Must precede build_factors, which multiplies the probability of the typed founders' alleles
    // into it.
    constant_ = 1.0;
    if (!build_factors(res)) return res;
    std::vector<int> keep_vars;
    if (keep_ >= 0) keep_vars = {2 * keep_, 2 * keep_ + 1};
    if (!eliminate(keep_vars, res)) return res;
    Factor last;
    // The factors left now hold kept variables or none at all. Multiplying them gives the final
    // table; an empty list gives a single cell of 1, as when the typed founders are all
    // homozygous, have no children and theta is above 0, so that constant_ carries the whole
    // probability.
    if (!multiply(factors_, -1, last, res)) return res;
    if (keep_ >= 0) {
      // a kept variable no factor touches repeats the table over it
      Factor full{keep_vars, std::vector<double>(static_cast<std::size_t>(in_.n) * in_.n, 1.0)};
      // The list holds copies, so multiply can overwrite last while it reads them. The n * n size
      // of full agrees with the kept variables' domains because build_domains never narrows those
      // of keep_.
      std::vector<Factor> two{full, last};
      if (!multiply(two, -1, last, res)) return res;
    }
    res.value = last.tab;
    // The constant depends on no variable, so it can be applied once after all the sums.
    for (double& v : res.value) v *= constant_;
    return res;
  }

 private:
  const Pedigree& ped_;
  const LocusModel& in_;
  const Observations& obs_;
  double theta_;
  // 0-based person whose ordered alleles are tabulated, -1 for none.
  int keep_;
  double max_states_;
  // For each variable, the 0-based alleles it may take, in increasing order. Tables are laid out
  // by these sizes, so the domains must not change once factors exist.
  std::vector<std::vector<int>> dom_;
  std::vector<Factor> factors_;
  double constant_ = 1.0;

  int obs(int i, int side) const { return obs_[static_cast<std::size_t>(side) * ped_.np + i]; }
  bool full(int i) const { return obs(i, 0) >= 0 && obs(i, 1) >= 0; }
  // Exactly one allele is known. Such a person keeps the full domains, since the other allele may
  // be anything.
  bool partial(int i) const { return (obs(i, 0) >= 0) != (obs(i, 1) >= 0); }
  // A double, so that products of many domain sizes cannot wrap around before they are compared
  // with max_states_.
  double size_of(int v) const { return static_cast<double>(dom_[v].size()); }

  // Narrowing the domains of fully typed persons is what keeps the sums small: alleles 2 and 5
  // give {2, 5} to both variables, and a homozygote gets a single allele. The kept person retains
  // all n alleles even when typed, so that positions in the returned table are the alleles
  // themselves; genotype_factor then puts zeros where the typing rules a pair out.
  void build_domains() {
    dom_.assign(static_cast<std::size_t>(2) * ped_.np, {});
    for (int i = 0; i < ped_.np; ++i) {
      std::vector<int> d;
      if (full(i) && i != keep_) {
        d.push_back(std::min(obs(i, 0), obs(i, 1)));
        if (obs(i, 0) != obs(i, 1)) d.push_back(std::max(obs(i, 0), obs(i, 1)));
      } else {
        for (int a = 0; a < in_.n; ++a) d.push_back(a);
      }
      dom_[2 * i] = d;
      dom_[2 * i + 1] = d;
    }
  }

  // The typed genotype of person i over its two variables' domains.
  void genotype_factor(int i) {
    // For a half-typed person a and b both become the one observed allele; for a fully typed one
    // they are the two observed alleles.
    const int a = obs(i, 0) >= 0 ? obs(i, 0) : obs(i, 1);
    const int b = obs(i, 1) >= 0 ? obs(i, 1) : obs(i, 0);
    const bool half = partial(i);
    if (!half && a == b && i != keep_) return;  // the one-allele domains say it all
    const std::vector<int>& d1 = dom_[2 * i];
    const std::vector<int>& d2 = dom_[2 * i + 1];
    Factor fa{{2 * i, 2 * i + 1}, std::vector<double>(d1.size() * d2.size(), 0.0)};
    for (std::size_t y = 0; y < d2.size(); ++y)
      for (std::size_t x = 0; x < d1.size(); ++x) {
        const int p = d1[x], m = d2[y];
        // Which parent gave which allele is unknown, so both orders are allowed. Over the domains
        // {2, 5}, alleles 2 and 5 give the table 0, 1, 1, 0: the pairs (5, 2) and (2, 5) count,
        // the homozygous pairs do not. A half-typed person needs the observed allele on at least
        // one side, and the homozygous pair counts once.
        const bool ok = half ? (p == a || m == a) : ((p == a && m == b) || (p == b && m == a));
        fa.tab[x + d1.size() * y] = ok ? 1.0 : 0.0;
      }
    factors_.push_back(std::move(fa));
  }

  // Its table is bounded like every sum: n^3 cells for an untyped child
  // and parent.
  bool meiosis_factor(int child_var, int parent, const std::vector<double>& m,
                      LocusResult& res) {
    const std::vector<int>& dc = dom_[child_var];
    const std::vector<int>& d1 = dom_[2 * parent];
    const std::vector<int>& d2 = dom_[2 * parent + 1];
    const std::size_t nc = dc.size(), n1 = d1.size(), n2 = d2.size();
    // Computed in double and tested before the table is allocated. With 20 alleles and neither
    // person typed it is 20 * 20 * 20 = 8000 cells.
    const double cells = static_cast<double>(nc) * n1 * n2;
    if (cells > max_states_) {
      res.over = true;
      res.states = cells;
      return false;
    }
    const std::size_t n = static_cast<std::size_t>(in_.n);
    // The child's variable is listed first so that it varies fastest in the loops below. Each cell
    // averages the two transmissions: the parent passes on its paternal or its maternal allele
    // with probability one half, and the matrix m then takes that allele to the child's.
    Factor fa{{child_var, 2 * parent, 2 * parent + 1}, std::vector<double>(nc * n1 * n2)};
    for (std::size_t x2 = 0; x2 < n2; ++x2)
      for (std::size_t x1 = 0; x1 < n1; ++x1)
        for (std::size_t y = 0; y < nc; ++y)
          fa.tab[y + nc * (x1 + n1 * x2)] =
              0.5 * (m[d1[x1] + n * dc[y]] + m[d2[x2] + n * dc[y]]);
    // the child's variable may come after the parent's in number
    sort_factor(fa);
    factors_.push_back(std::move(fa));
    return true;
  }

  // Puts a factor's variables in increasing order, permuting its table.
  void sort_factor(Factor& fa) const {
    // order[j] will be the old position of the variable that comes j-th in the new order. For a
    // child variable 4 and parent variables 0 and 1, the list {4, 0, 1} gives order {1, 2, 0}.
    const std::size_t k = fa.vars.size();
    std::vector<int> order(k);
    for (std::size_t j = 0; j < k; ++j) order[j] = static_cast<int>(j);
    std::sort(order.begin(), order.end(), [&](int a, int b) { return fa.vars[a] < fa.vars[b]; });
    bool sorted = true;
    for (std::size_t j = 0; j < k; ++j) sorted = sorted && order[j] == static_cast<int>(j);
    // The child's variable is already lowest when the child is numbered before the parent, and the
    // table can stay as it is.
    if (sorted) return;
    std::vector<std::size_t> dims(k), old_stride(k);
    std::size_t s = 1;
    for (std::size_t j = 0; j < k; ++j) {
      dims[j] = dom_[fa.vars[j]].size();
      old_stride[j] = s;
      s *= dims[j];
    }
    Factor out;
    std::vector<std::size_t> new_dims(k), stride(k);
    for (std::size_t j = 0; j < k; ++j) {
      out.vars.push_back(fa.vars[order[j]]);
      new_dims[j] = dims[order[j]];
      // The stride in the old table of each variable in its new place. In the example above, with
      // 2 alleles for the child and 3 for each parent variable, the old strides {1, 2, 6} become
      // {2, 6, 1}.
      stride[j] = old_stride[order[j]];
    }
    out.tab.assign(s, 0.0);
    std::vector<std::size_t> c(k, 0);
    std::size_t src = 0;
    // Walks the new table cell by cell while src follows in the old one. The counters c work like
    // an odometer: the first digit that can advance moves src by its stride, and a digit that
    // wraps takes back all the steps it made.
    for (std::size_t cell = 0; cell < s; ++cell) {
      out.tab[cell] = fa.tab[src];
      for (std::size_t j = 0; j < k; ++j) {
        if (++c[j] < new_dims[j]) {
          src += stride[j];
          break;
        }
        src -= stride[j] * (new_dims[j] - 1);
        c[j] = 0;
      }
    }
    fa = std::move(out);
  }

  // Fills factors_ with everything that depends on a variable, and constant_ with what does not.
  // Returns false, with res filled in, as soon as one table would exceed the bound.
  bool build_factors(LocusResult& res) {
    factors_.clear();
    for (int i = 0; i < ped_.np; ++i)
      if (full(i) || partial(i)) genotype_factor(i);
    for (int i = 0; i < ped_.np; ++i) {
      if (ped_.father[i] < 0) continue;
      if (!meiosis_factor(2 * i, ped_.father[i], in_.male, res) ||
          !meiosis_factor(2 * i + 1, ped_.mother[i], in_.female, res))
        return false;
    }
    std::vector<int> founders;
    for (int i = 0; i < ped_.np; ++i)
      if (ped_.father[i] < 0) founders.push_back(i);
    // Without theta the founders' alleles are independent, so each variable gets its own small
    // factor and no joint table is needed. A heterozygous founder with frequencies 0.1 and 0.3
    // contributes 0.03 in each of the two orders, 0.06 in all.
    if (theta_ == 0) {
      for (int i : founders)
        for (int v : {2 * i, 2 * i + 1}) {
          Factor fa{{v}, {}};
          for (int a : dom_[v]) fa.tab.push_back(in_.f[a]);
          factors_.push_back(std::move(fa));
        }
      return true;
    }
    std::vector<int> seen, free_vars;
    for (int i : founders) {
      // The alleles of a fully typed founder are known apart from their order, which does not
      // change their probability, so they go into constant_. The kept person stays among the free
      // ones, as its table needs both orders over all alleles.
      if (full(i) && i != keep_) {
        seen.push_back(obs(i, 0));
        seen.push_back(obs(i, 1));
      } else {
        free_vars.push_back(2 * i);
        free_vars.push_back(2 * i + 1);
      }
    }
    std::vector<int> counts(static_cast<std::size_t>(in_.n), 0);
    for (std::size_t k = 0; k < seen.size(); ++k) {
      const int a = seen[k];
      // The cast comes before the subtraction because k is unsigned and k - 1 would wrap at 0. The
      // first allele has denominator 1 - theta, which cancels to its plain frequency. With theta
      // 0.03 and frequency 0.2, a first draw gives 0.2 and a second of the same allele (0.03 +
      // 0.97 * 0.2) / 1 = 0.224. The denominator stays positive since theta is below 1.
      constant_ *= (theta_ * counts[a] + (1 - theta_) * in_.f[a]) /
                   (1 + (static_cast<double>(k) - 1) * theta_);
      ++counts[a];
    }
    if (free_vars.empty()) return true;
    // With theta above 0 the draws depend on each other, so the free founders cannot be split into
    // separate factors. The typed alleles enter through counts and their number.
    return founder_joint(free_vars, counts, seen.size(), res);
  }

  // The free founders' alleles drawn jointly by the sampling formula after
  // the typed founders' alleles (counts), summed over in the elimination.
  bool founder_joint(const std::vector<int>& vars, const std::vector<int>& counts,
                     std::size_t m0, LocusResult& res) {
    // The size grows as a power of the number of free variables: two untyped founders with 10
    // alleles need 10^4 cells, three need 10^6.
    double total = 1;
    for (int v : vars) total *= size_of(v);
    if (total > max_states_) {
      res.over = true;
      res.states = total;
      return false;
    }
    const std::size_t k = vars.size();
    // vars is already in increasing order, because build_factors collects the founders by rising
    // number, so this factor needs no sorting.
    Factor fa{vars, std::vector<double>(static_cast<std::size_t>(total))};
    std::vector<std::size_t> c(k, 0);
    std::vector<int> x(k);
    for (std::size_t cell = 0; cell < fa.tab.size(); ++cell) {
      double p = 1;
      for (std::size_t j = 0; j < k; ++j) {
        x[j] = dom_[vars[j]][c[j]];
        // Copies of this allele drawn so far: those of the typed founders plus those among the
        // earlier variables of the same cell. The denominator below counts the same draws, m0
        // typed and j free.
        int before = counts[x[j]];
        for (std::size_t i = 0; i < j; ++i) before += x[i] == x[j];
        p *= (theta_ * before + (1 - theta_) * in_.f[x[j]]) /
             (1 + (static_cast<double>(m0 + j) - 1) * theta_);
      }
      fa.tab[cell] = p;
      // Advances the positions with the first variable fastest, in step with the table's cells.
      for (std::size_t j = 0; j < k; ++j) {
        if (++c[j] < dom_[vars[j]].size()) break;
        c[j] = 0;
      }
    }
    factors_.push_back(std::move(fa));
    return true;
  }

  // The product of factors over the union of their variables, with variable
  // `sum` (-1 for none) summed out.
  bool multiply(const std::vector<Factor>& fs, int sum, Factor& out, LocusResult& res) const {
    // The union must be sorted and free of duplicates: its order becomes that of the result's
    // variables, and the strides are found by binary search in it.
    std::vector<int> u;
    for (const Factor& fa : fs) u.insert(u.end(), fa.vars.begin(), fa.vars.end());
    std::sort(u.begin(), u.end());
    u.erase(std::unique(u.begin(), u.end()), u.end());
    double total = 1;
    for (int v : u) total *= size_of(v);
    // The bound applies to the combinations walked, including those of the summed variable, so it
    // limits the time as well as the size of the result.
    if (total > max_states_) {
      res.over = true;
      res.states = total;
      return false;
    }
    const std::size_t k = u.size(), nf = fs.size();
    std::vector<std::size_t> dims(k);
    for (std::size_t j = 0; j < k; ++j) dims[j] = dom_[u[j]].size();
    // strides of each union dimension in each factor and in the result
    std::vector<std::size_t> stride(nf * k, 0), out_stride(k, 0);
    // A variable that a factor lacks keeps stride 0, so the factor's offset stays put while that
    // variable moves. Take factors over {0, 2} and {2} with 2 alleles for variable 0 and 3 for
    // variable 2: their strides over the union {0, 2} are {1, 2} and {0, 1}.
    for (std::size_t f = 0; f < nf; ++f) {
      std::size_t s = 1;
      for (int v : fs[f].vars) {
        const std::size_t j = static_cast<std::size_t>(
            std::lower_bound(u.begin(), u.end(), v) - u.begin());
        stride[f * k + j] = s;
        s *= dims[j];
      }
    }
    // The caller may pass a factor that was used before, as run does with last.
    out.vars.clear();
    std::size_t s = 1;
    for (std::size_t j = 0; j < k; ++j) {
      // The summed variable keeps output stride 0, so cells that differ only in it are added into
      // the same result cell. Summing out variable 2 in the example above adds six products into
      // two cells.
      if (u[j] == sum) continue;
      out.vars.push_back(u[j]);
      out_stride[j] = s;
      s *= dims[j];
    }
    out.tab.assign(s, 0.0);
    std::vector<std::size_t> c(k, 0), off(nf, 0);
    std::size_t o = 0;
    const std::size_t cells = static_cast<std::size_t>(total);
    // One odometer over the union moves all offsets by differences, so no index is rebuilt from
    // scratch. The fixed order of cells and factors also fixes the rounding of the sums.
    for (std::size_t cell = 0; cell < cells; ++cell) {
      double p = 1;
      for (std::size_t f = 0; f < nf; ++f) p *= fs[f].tab[off[f]];
      out.tab[o] += p;
      for (std::size_t j = 0; j < k; ++j) {
        if (++c[j] < dims[j]) {
          for (std::size_t f = 0; f < nf; ++f) off[f] += stride[f * k + j];
          o += out_stride[j];
          break;
        }
        // A wrapped digit takes back its dims[j] - 1 steps in every factor and in the result
        // before the next digit is tried.
        for (std::size_t f = 0; f < nf; ++f) off[f] -= stride[f * k + j] * (dims[j] - 1);
        o -= out_stride[j] * (dims[j] - 1);
        c[j] = 0;
      }
    }
    return true;
  }

  // Sums out every variable but `keep`, each time the one whose factors span
  // the fewest combinations (ties to the lowest variable).
  bool eliminate(const std::vector<int>& keep, LocusResult& res) {
    // Collects only variables that occur in some factor. A variable with none, such as that of a
    // homozygous typed founder without children when theta is above 0, has nothing to sum.
    std::vector<int> todo;
    for (const Factor& fa : factors_)
      for (int v : fa.vars)
        if (std::find(keep.begin(), keep.end(), v) == keep.end()) todo.push_back(v);
    std::sort(todo.begin(), todo.end());
    todo.erase(std::unique(todo.begin(), todo.end()), todo.end());
    std::vector<char> mark(dom_.size(), 0);
    while (!todo.empty()) {
      std::size_t best = 0;
      double best_cost = -1;
      // The cost of a candidate is the number of combinations multiply would walk for it. Factors
      // over {0, 1} and {1, 4} with domain sizes 2, 2 and 10 give variable 1 a cost of 2 * 2 * 10
      // = 40; mark stops the shared variable from counting twice. Costs are worked out anew each
      // round, since every merge changes the factors.
      for (std::size_t t = 0; t < todo.size(); ++t) {
        std::fill(mark.begin(), mark.end(), 0);
        double cost = 1;
        for (const Factor& fa : factors_) {
          if (!std::binary_search(fa.vars.begin(), fa.vars.end(), todo[t])) continue;
          for (int v : fa.vars)
            if (!mark[v]) {
              mark[v] = 1;
              cost *= size_of(v);
            }
        }
        if (best_cost < 0 || cost < best_cost) {
          best_cost = cost;
          best = t;
        }
      }
      const int v = todo[best];
      std::vector<Factor> involved, rest;
      for (Factor& fa : factors_) {
        if (std::binary_search(fa.vars.begin(), fa.vars.end(), v)) {
          // The factors are moved, not copied, so factors_ is unusable until it is replaced below.
          // If multiply fails in between, run returns without reading it again.
          involved.push_back(std::move(fa));
        } else {
          rest.push_back(std::move(fa));
        }
      }
      Factor merged;
      if (!multiply(involved, v, merged, res)) return false;
      // The merged factor no longer contains v. It may have no variables left, and then it stays
      // in the list as a plain number until the last multiplication in run.
      rest.push_back(std::move(merged));
      factors_ = std::move(rest);
      todo.erase(todo.begin() + static_cast<std::ptrdiff_t>(best));
    }
    return true;
  }
};

// Shared by the worker threads. The inputs are only read, and they and out are held by reference,
// so the caller must keep them until the workers are done.
struct Job {
  const Pedigree& ped;
  const std::vector<LocusInput>& loci;
  double theta;
  int keep;
  double max_states;
  std::vector<LocusResult>& out;
  // Declared before sync, which is built from it; members are initialised in the order of their
  // declaration.
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};
  std::atomic<int> next{0};

  Job(const Pedigree& p, const std::vector<LocusInput>& l, double t, int k, double m,
      std::vector<LocusResult>& o)
      : ped(p), loci(l), theta(t), keep(k), max_states(m), out(o) {}
};

void work(Job& job) {
  for (;;) {
    if (job.sync.stop.load()) return;
    // The atomic counter hands each index to one thread, so the threads write to different
    // elements of out and need no lock. out already has its full size and is never resized here. A
    // stop request is seen only between loci: a locus once begun is finished.
    const int l = job.next.fetch_add(1);
    if (l >= static_cast<int>(job.loci.size())) return;
    const LocusInput& in = job.loci[l];
    Elimination e(job.ped, in.model, in.obs, job.theta, job.keep, job.max_states);
    job.out[l] = e.run();
    job.sync.report(1);
  }
}

// One family of many: its pedigree, the person kept (-1 for none) and its
// observations at each locus model of the call.
struct FamilyInput {
  Pedigree ped;
  int keep = -1;
  // Indexed like the models of the call, not by the columns of the family's own matrix;
  // read_family does that translation through obs_locus.
  std::vector<Observations> obs;
};

// Many families' loci shared out over the threads one (family, locus) at a
// time: each is summed by one thread alone as a family's own call sums it,
// so the values are those of one family at a time.
struct FamiliesJob {
  const std::vector<FamilyInput>& families;
  const std::vector<LocusModel>& models;
  double theta;
  double max_states;
  std::vector<LocusResult>& out;  // family-major: [family * models + locus]
  std::atomic<bool> stop{false};
  tavrolin::WorkerSync sync{stop};
  std::atomic<long> next{0};

  FamiliesJob(const std::vector<FamilyInput>& f, const std::vector<LocusModel>& m, double t,
              double s, std::vector<LocusResult>& o)
      : families(f), models(m), theta(t), max_states(s), out(o) {}
};

void work_families(FamiliesJob& job) {
  const long nm = static_cast<long>(job.models.size());
  const long units = static_cast<long>(job.families.size()) * nm;
  for (;;) {
    if (job.sync.stop.load()) return;
    const long u = job.next.fetch_add(1);
    if (u >= units) return;
    // Units run through the loci of one family before the next. With 3 loci, unit 7 is family 7 /
    // 3 = 2 at locus 7 % 3 = 1, both 0-based. Without loci units is 0 and the division is never
    // reached.
    const FamilyInput& fam = job.families[static_cast<std::size_t>(u / nm)];
    const std::size_t l = static_cast<std::size_t>(u % nm);
    Elimination e(fam.ped, job.models[l], fam.obs[l], job.theta, fam.keep, job.max_states);
    job.out[static_cast<std::size_t>(u)] = e.run();
    job.sync.report(1);
  }
}

Pedigree read_pedigree(const IntegerVector& father, const IntegerVector& mother) {
  Pedigree ped;
  ped.np = static_cast<int>(father.size());
  if (mother.size() != father.size())
    tavrolin::arg_error("mother", "has %d persons; 'father' has %d",
                        static_cast<int>(mother.size()), ped.np);
  for (int i = 0; i < ped.np; ++i) {
    const int f = father[i], m = mother[i];
    // These tests keep every later index into the persons within range. Having one parent only is
    // refused because build_factors looks at father alone before it uses both.
    if (f == NA_INTEGER || m == NA_INTEGER || f < 0 || m < 0 || f > ped.np || m > ped.np ||
        (f == 0) != (m == 0) || f == i + 1 || m == i + 1)
      tavrolin::arg_error("father", "person %d has parents %d and %d; parents must be persons "
                          "1..%d other than the child, both or neither 0", i + 1, f, m, ped.np);
    // The 0 that stands for no parent becomes -1, the founders' mark.
    ped.father.push_back(f - 1);
    ped.mother.push_back(m - 1);
  }
  return ped;
}

std::vector<double> square_matrix(SEXP x, int n, const char* name, int locus) {
  NumericMatrix m(tavrolin::coerce_numbers(x, REALSXP));
  if (m.nrow() != n || m.ncol() != n)
    tavrolin::arg_error(name, "of locus %d must be %d x %d", locus + 1, n, n);
  // A plain copy, so the workers touch no R object. R stores matrices by column, so a parent's
  // allele in the row and the child's in the column give the [from + n * to] layout.
  return std::vector<double>(m.begin(), m.end());
}

LocusModel read_model(SEXP fx, SEXP male, SEXP female, const char* arg, int locus) {
  LocusModel in;
  NumericVector f(tavrolin::coerce_numbers(fx, REALSXP));
  // The number of frequencies defines n, against which both matrices are then checked.
  in.n = static_cast<int>(f.size());
  if (in.n < 1) tavrolin::arg_error(arg, "element %d has no alleles", locus + 1);
  in.f.assign(f.begin(), f.end());
  in.male = square_matrix(male, in.n, "male", locus);
  in.female = square_matrix(female, in.n, "female", locus);
  return in;
}

// Columns `first` and `first + 1` of an integer matrix of np rows: the
// persons' two alleles at a locus of n alleles, made 0-based.
Observations read_observations(const IntegerMatrix& obs, int first, int n, const char* arg,
                               int element, int locus) {
  Observations out;
  out.reserve(static_cast<std::size_t>(2) * obs.nrow());
  // Going side by side, then person by person, gives the layout Elimination::obs reads: side * np
  // + person.
  for (int side = 0; side < 2; ++side)
    for (int i = 0; i < obs.nrow(); ++i) {
      const int a = obs(i, first + side);
      if (a != NA_INTEGER && (a < 1 || a > n))
        tavrolin::arg_error(arg, "element %d holds allele %d at locus %d; alleles lie in 1..%d",
                            element + 1, a, locus + 1, n);
      out.push_back(a == NA_INTEGER ? -1 : a - 1);
    }
  return out;
}

LocusInput read_locus(SEXP x, int np, int locus) {
  if (TYPEOF(x) != VECSXP || Rf_xlength(x) != 4)
    tavrolin::arg_error("loci", "element %d must be list(obs, f, male, female)", locus + 1);
  List l(x);
  LocusInput in;
  NumericVector f(tavrolin::coerce_numbers(l[1], REALSXP));
  in.model.n = static_cast<int>(f.size());
  if (in.model.n < 1) tavrolin::arg_error("loci", "element %d has no alleles", locus + 1);
  in.model.f.assign(f.begin(), f.end());
  IntegerMatrix obs(tavrolin::coerce_numbers(l[0], INTSXP));
  if (obs.nrow() != np || obs.ncol() != 2)
    tavrolin::arg_error("loci", "element %d: 'obs' must be %d x 2", locus + 1, np);
  // The matrix is walked by column, so the result has the same layout as that of
  // read_observations. A missing allele becomes -1, and allele 3 becomes 2.
  for (const int a : obs) {
    if (a != NA_INTEGER && (a < 1 || a > in.model.n))
      tavrolin::arg_error("loci", "element %d holds allele %d; alleles lie in 1..%d", locus + 1,
                          a, in.model.n);
    in.obs.push_back(a == NA_INTEGER ? -1 : a - 1);
  }
  in.model.male = square_matrix(l[2], in.model.n, "male", locus);
  in.model.female = square_matrix(l[3], in.model.n, "female", locus);
  return in;
}

FamilyInput read_family(SEXP x, int element, const std::vector<LocusModel>& models,
                        const IntegerVector& obs_locus) {
  if (TYPEOF(x) != VECSXP || Rf_xlength(x) != 4)
    tavrolin::arg_error("families", "element %d must be list(father, mother, obs, keep)",
                        element + 1);
  List l(x);
  FamilyInput fam;
  fam.ped = read_pedigree(IntegerVector(tavrolin::coerce_numbers(l[0], INTSXP)),
                          IntegerVector(tavrolin::coerce_numbers(l[1], INTSXP)));
  IntegerMatrix obs(tavrolin::coerce_numbers(l[2], INTSXP));
  const IntegerVector keeps(tavrolin::coerce_numbers(l[3], INTSXP));
  if (keeps.size() != 1)
    tavrolin::arg_error("families", "element %d must keep one person (or 0)", element + 1);
  const int keep = keeps[0];
  if (keep == NA_INTEGER || keep < 0 || keep > fam.ped.np)
    tavrolin::arg_error("families", "element %d keeps person %d; keep 0 or a person 1..%d",
                        element + 1, keep, fam.ped.np);
  // 0, for nobody, becomes -1, as Elimination expects.
  fam.keep = keep - 1;
  if (obs.nrow() != fam.ped.np || obs.ncol() % 2 != 0)
    tavrolin::arg_error("families", "element %d: 'obs' must have %d rows and two columns a locus",
                        element + 1, fam.ped.np);
  for (std::size_t m = 0; m < models.size(); ++m) {
    // Zpedigreefamilies has already refused entries that are NA or below 1, so only the upper end
    // is left to check. That is done per family, since the families' matrices may differ in their
    // number of columns.
    const int locus = obs_locus[static_cast<R_xlen_t>(m)] - 1;
    if (locus >= obs.ncol() / 2)
      tavrolin::arg_error("obs_locus", "names locus %d; family %d is typed at %d loci",
                          locus + 1, element + 1, obs.ncol() / 2);
    fam.obs.push_back(read_observations(obs, 2 * locus, models[m].n, "families", element,
                                        locus));
  }
  return fam;
}

}  // namespace

// All R objects are read into plain vectors before the workers start, and the results become R
// objects only after they have finished. A locus over the bound raises no error: its values are
// empty, with over 1 and the size in states.
List Zpedigreeloci(const IntegerVector& father, const IntegerVector& mother, const List& loci,
                   double theta, int keep, double max_states, int threads) {
  if (threads < 1) tavrolin::arg_error("threads", "must be at least 1; got %d", threads);
  // Written as a negation so that NaN, for which every comparison is false, is refused too.
  if (!(theta >= 0 && theta < 1)) tavrolin::arg_error("theta", "must lie in [0, 1)");
  if (!(max_states >= 1)) tavrolin::arg_error("max_states", "must be at least 1");
  const Pedigree ped = read_pedigree(father, mother);
  if (keep < 0 || keep > ped.np)
    tavrolin::arg_error("keep", "must be 0 or a person 1..%d; got %d", ped.np, keep);
  const int nloci = static_cast<int>(loci.size());
  std::vector<LocusInput> in;
  in.reserve(static_cast<std::size_t>(nloci));
  for (int l = 0; l < nloci; ++l) in.push_back(read_locus(loci[l], ped.np, l));
  std::vector<LocusResult> out(static_cast<std::size_t>(nloci));
  Job job(ped, in, theta, keep - 1, max_states, out);
  if (nloci > 0) {
    tavrolin::dbcompare::ProgressGuard guard(static_cast<unsigned long>(nloci), false);
    // More threads than loci would find nothing to do. When run_workers returns false the results
    // are dropped and the call ends as a user interrupt.
    if (!tavrolin::run_workers(job.sync, std::min(threads, nloci), [&job](int) { work(job); },
                               guard))
      throw Rcpp::internal::InterruptedException();
  }
  List values(nloci);
  IntegerVector over(nloci);
  NumericVector states(nloci);
  for (int l = 0; l < nloci; ++l) {
    values[l] = NumericVector(out[l].value.begin(), out[l].value.end());
    over[l] = out[l].over ? 1 : 0;
    states[l] = out[l].states;
  }
  return List::create(Rcpp::Named("values") = values, Rcpp::Named("over") = over,
                      Rcpp::Named("states") = states);
}

// Reads each locus model once and shares it among the families, where Zpedigreeloci takes
// frequencies and matrices with every locus. obs_locus[m] says which locus of the families'
// matrices belongs to model m.
List Zpedigreefamilies(const List& families, const List& loci, const IntegerVector& obs_locus,
                       double theta, double max_states, int threads) {
  if (threads < 1) tavrolin::arg_error("threads", "must be at least 1; got %d", threads);
  if (!(theta >= 0 && theta < 1)) tavrolin::arg_error("theta", "must lie in [0, 1)");
  if (!(max_states >= 1)) tavrolin::arg_error("max_states", "must be at least 1");
  const int nm = static_cast<int>(loci.size());
  if (obs_locus.size() != nm)
    tavrolin::arg_error("obs_locus", "has %d loci; 'loci' has %d",
                        static_cast<int>(obs_locus.size()), nm);
  std::vector<LocusModel> models;
  models.reserve(static_cast<std::size_t>(nm));
  for (int m = 0; m < nm; ++m) {
    SEXP x = loci[m];
    if (TYPEOF(x) != VECSXP || Rf_xlength(x) != 3)
      tavrolin::arg_error("loci", "element %d must be list(f, male, female)", m + 1);
    List l(x);
    models.push_back(read_model(l[0], l[1], l[2], "loci", m));
    const int o = obs_locus[m];
    if (o == NA_INTEGER || o < 1)
      tavrolin::arg_error("obs_locus", "element %d must be a locus 1, 2, ...", m + 1);
  }
  const int nf = static_cast<int>(families.size());
  std::vector<FamilyInput> fams;
  fams.reserve(static_cast<std::size_t>(nf));
  // Must follow the loop above, because read_family needs the allele numbers of the models and the
  // checked obs_locus.
  for (int k = 0; k < nf; ++k) fams.push_back(read_family(families[k], k, models, obs_locus));
  const long units = static_cast<long>(nf) * nm;
  std::vector<LocusResult> out(static_cast<std::size_t>(units));
  FamiliesJob job(fams, models, theta, max_states, out);
  if (units > 0) {
    tavrolin::dbcompare::ProgressGuard guard(static_cast<unsigned long>(units), false);
    const int nthreads = static_cast<int>(std::min<long>(threads, units));
    if (!tavrolin::run_workers(job.sync, nthreads, [&job](int) { work_families(job); }, guard))
      throw Rcpp::internal::InterruptedException();
  }
  List values(nf);
  // One row per locus and one column per family, whereas values is a list of families that each
  // hold a list of loci.
  IntegerMatrix over(nm, nf);
  NumericMatrix states(nm, nf);
  for (int k = 0; k < nf; ++k) {
    List v(nm);
    for (int m = 0; m < nm; ++m) {
      // The same family-major index under which work_families stored the result.
      const LocusResult& r = out[static_cast<std::size_t>(k) * nm + m];
      v[m] = NumericVector(r.value.begin(), r.value.end());
      over(m, k) = r.over ? 1 : 0;
      states(m, k) = r.states;
    }
    values[k] = v;
  }
  return List::create(Rcpp::Named("values") = values, Rcpp::Named("over") = over,
                      Rcpp::Named("states") = states);
}
