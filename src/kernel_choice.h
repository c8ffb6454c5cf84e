// Which of the compiled kernels the routines run: the best the CPU has, or
// the one named by the environment variable TAVROLIN_SIMD ("portable",
// "avx2", "avx512"), read once per process so that tests and benchmarks can
// force a kernel. Every kernel gives the same results; only speed differs.
#ifndef TAVROLIN_KERNEL_CHOICE_H
#define TAVROLIN_KERNEL_CHOICE_H

#include <cstdlib>
#include <cstring>
#include <string>

// The 256-bit comparison kernel needs GCC's target pragmas on x86-64; the
// benchmark of the portable kernel builds without it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(TAVROLIN_DBCOMPARE_PORTABLE)
#define TAVROLIN_KERNEL_AVX2_BUILT 1
#endif

namespace tavrolin {
namespace kernels {

enum class Forced { none, portable, avx2, avx512 };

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
  static const char* const names[] = {"popcnt", "bmi2", "avx2", "avx512f", "avx512bw",
                                      "avx512vl", "avx512vpopcntdq"};
  std::string out;
  for (const char* f : names)
    if (cpu_has(f)) out += (out.empty() ? "" : " ") + std::string(f);
  return out.empty() ? "none of popcnt, bmi2, avx2, avx512" : out;
}

struct Choice {
  Forced forced = Forced::none;
  bool avx2 = false;         // the comparison runs its 256-bit kernel
  bool packed_sort = false;  // the product distribution may sort packed events
  std::string setting;       // the variable's value as read
  std::string problem;       // why the setting cannot be honoured; empty when it can
};

// Whether this build and CPU can run the 256-bit comparison kernel.
inline bool avx2_runs() {
#ifdef TAVROLIN_KERNEL_AVX2_BUILT
  return cpu_has("avx2");
#else
  return false;
#endif
}

inline Choice read_choice() {
  Choice c;
  const char* env = std::getenv("TAVROLIN_SIMD");
  c.setting = env ? env : "";
  const bool avx2 = avx2_runs();
  const std::string& s = c.setting;
  if (s.empty()) {
    c.avx2 = avx2;
    c.packed_sort = true;
  } else if (s == "portable") {
    c.forced = Forced::portable;
  } else if (s == "avx2") {
    c.forced = Forced::avx2;
    c.avx2 = avx2;
    c.packed_sort = true;
    if (!avx2)
      c.problem = "TAVROLIN_SIMD is 'avx2', but this CPU (features: " + cpu_features() +
                  ") or this build has no AVX2 kernel; unset TAVROLIN_SIMD or set it to 'portable'";
  } else if (s == "avx512") {
    c.forced = Forced::avx512;
    c.problem = "TAVROLIN_SIMD is 'avx512', but this build has no 512-bit kernel (CPU features: " +
                cpu_features() + "); unset TAVROLIN_SIMD or set it to 'portable' or 'avx2'";
  } else {
    c.problem = "TAVROLIN_SIMD is '" + s +
                "'; it must be 'portable', 'avx2' or 'avx512', or unset for the best kernel of "
                "this CPU (features: " + cpu_features() + ")";
  }
  // A setting that cannot be honoured falls back to the portable paths
  // until the package's load reports it.
  if (!c.problem.empty()) c.avx2 = c.packed_sort = false;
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
