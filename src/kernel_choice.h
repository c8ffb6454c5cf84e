// Which of the compiled kernels the routines run: the best the CPU has, or
// the one named by the environment variable TAVROLIN_SIMD ("portable",
// "avx2", "avx512"), read once per process so that tests and benchmarks can
// force a kernel. Every kernel gives the same results; only speed differs.
#ifndef TAVROLIN_KERNEL_CHOICE_H
#define TAVROLIN_KERNEL_CHOICE_H

#include <cstdlib>
#include <cstring>
#include <string>

// The 256- and 512-bit comparison kernels need GCC's target pragmas on
// x86-64; elsewhere the comparison runs its portable 128-bit kernel.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define TAVROLIN_KERNEL_AVX2_BUILT 1
#define TAVROLIN_KERNEL_AVX512_BUILT 1
#endif

namespace tavrolin {
namespace kernels {

enum class Kernel { portable, avx2, avx512 };

inline const char* kernel_name(Kernel k) {
  return k == Kernel::avx512 ? "avx512" : k == Kernel::avx2 ? "avx2" : "portable";
}

inline bool cpu_has(const char* feature) {
#if defined(__x86_64__) && defined(__GNUC__)
  __builtin_cpu_init();
  // __builtin_cpu_supports takes string literals only.
  if (!std::strcmp(feature, "avx2")) return __builtin_cpu_supports("avx2");
  if (!std::strcmp(feature, "avx512f")) return __builtin_cpu_supports("avx512f");
  if (!std::strcmp(feature, "avx512bw")) return __builtin_cpu_supports("avx512bw");
  if (!std::strcmp(feature, "avx512vl")) return __builtin_cpu_supports("avx512vl");
  if (!std::strcmp(feature, "avx512vpopcntdq")) return __builtin_cpu_supports("avx512vpopcntdq");
  if (!std::strcmp(feature, "popcnt")) return __builtin_cpu_supports("popcnt");
  if (!std::strcmp(feature, "bmi2")) return __builtin_cpu_supports("bmi2");
#else
  (void)feature;
#endif
  return false;
}

// The CPU's features that matter to the kernels, for messages.
inline std::string cpu_features() {
  static const char* const names[] = {"popcnt",   "bmi2",     "avx2",           "avx512f",
                                      "avx512bw", "avx512vl", "avx512vpopcntdq"};
  std::string out;
  for (const char* f : names)
    if (cpu_has(f)) out += (out.empty() ? "" : " ") + std::string(f);
  return out.empty() ? "none of popcnt, bmi2, avx2, avx512" : out;
}

// Whether this build and CPU can run the 256-bit comparison kernel.
inline bool avx2_runs() {
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
  return cpu_has("avx2");
#else
  return false;
#endif
}

// Whether this build and CPU can run the 512-bit comparison kernel, which
// counts with VPOPCNTQ.
inline bool avx512_runs() {
#ifdef TAVROLIN_KERNEL_AVX512_BUILT
  return avx2_runs() && cpu_has("avx512f") && cpu_has("avx512bw") && cpu_has("avx512vpopcntdq");
#else
  return false;
#endif
}

// Whether the 512-bit kernel is chosen where TAVROLIN_SIMD is unset. On a
// CPU with AVX-512F/BW and VPOPCNTDQ it was measured at half the time per
// pair of the 256-bit kernel (16 and 24 loci, one thread), far past the 15 %
// it had to gain; TAVROLIN_SIMD=avx2 still forces the 256-bit kernel.
constexpr bool kAvx512Unforced = true;

struct Choice {
  Kernel comparison = Kernel::portable;  // the comparison's kernel
  bool packed_sort = false;              // the product distribution may sort packed events
  std::string setting;                   // the variable's value as read
  std::string problem;                   // why the setting cannot be honoured; empty when it can
};

inline Choice read_choice() {
  Choice c;
  const char* env = std::getenv("TAVROLIN_SIMD");
  c.setting = env ? env : "";
  const std::string& s = c.setting;
  const std::string features = "this CPU (features: " + cpu_features() + ") or this build";
  if (s.empty()) {
    c.comparison = kAvx512Unforced && avx512_runs() ? Kernel::avx512
                   : avx2_runs()                    ? Kernel::avx2
                                                    : Kernel::portable;
    c.packed_sort = true;
  } else if (s == "portable") {
    c.comparison = Kernel::portable;
  } else if (s == "avx2") {
    c.comparison = Kernel::avx2;
    c.packed_sort = true;
    if (!avx2_runs())
      c.problem = "TAVROLIN_SIMD is 'avx2', but " + features +
                  " has no AVX2 kernel; unset TAVROLIN_SIMD or set it to 'portable'";
  } else if (s == "avx512") {
    c.comparison = Kernel::avx512;
    c.packed_sort = true;
    if (!avx512_runs())
      c.problem = "TAVROLIN_SIMD is 'avx512', but " + features +
                  " has no AVX-512 kernel (it needs avx512f, avx512bw and avx512vpopcntdq); "
                  "unset TAVROLIN_SIMD or set it to 'portable'" +
                  (avx2_runs() ? " or 'avx2'" : "");
  } else {
    c.problem = "TAVROLIN_SIMD is '" + s +
                "'; it must be 'portable', 'avx2' or 'avx512', or unset for the best kernel of "
                "this CPU (features: " +
                cpu_features() + ")";
  }
  // A setting that cannot be honoured falls back to the portable paths
  // until the package's load reports it.
  if (!c.problem.empty()) {
    c.comparison = Kernel::portable;
    c.packed_sort = false;
  }
  return c;
}

// Read on first use; the library's init routine makes that first use, on
// the R thread, before any worker thread exists.
inline const Choice& choice() {
  static const Choice c = read_choice();
  return c;
}

}  // namespace kernels
}  // namespace tavrolin

#endif
