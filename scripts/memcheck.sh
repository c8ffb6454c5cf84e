#!/usr/bin/env bash
# Memory-error checks of the package's native code.
#
#   bash scripts/memcheck.sh            # both passes
#   bash scripts/memcheck.sh asan       # AddressSanitizer + UndefinedBehaviorSanitizer
#   bash scripts/memcheck.sh valgrind   # valgrind memcheck
#   bash scripts/memcheck.sh valgrind-short   # a few minutes of valgrind, for CI
#
# asan: builds a temporary copy of the package with -fsanitize=address,undefined,
#   installs it into a temporary library and runs the whole test suite with
#   the sanitizer runtimes preloaded into R (R itself is not instrumented).
#   The robustness tests' child processes inherit the preload, so every
#   malformed call runs under the sanitizers too. Any sanitizer report that
#   names the package's code fails the pass.
# valgrind: builds a temporary copy with -g -O1 and runs the test suite
#   under `R -d valgrind` (all test files but the robustness suite, whose
#   work happens in child processes); then it runs the robustness suite
#   with every child under valgrind, stopping a child at its first error,
#   so that the failing call is named. Any valgrind error whose stack
#   names the package's code fails the pass.
# valgrind-short: the first valgrind pass on the test files of $short_topics
#   only, with TAVROLIN_TEST_SMALL=1 (tests that read it shrink their
#   fixtures).
#
# Any failed test, a test run that ends without its summary, passes no test
# or leaves a listed test file unrun fails the check too: the tests that
# cannot hold under valgrind skip themselves (TAVROLIN_UNDER_VALGRIND).
#
# All passes keep their logs in a temporary directory named at the end.
# Set-up (R packages into .Rlib) is that of scripts/test.R.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
what="${1:-all}"
case "$what" in all|asan|valgrind|valgrind-short) ;; *) echo "usage: $0 [asan|valgrind|valgrind-short]" >&2; exit 2 ;; esac

# The test topics of the short valgrind pass (a pattern, as memcheck-run.R
# takes it): the argument frames and one routine of each family.
short_topics='frame|match-probability|dbcompare|productdist'

log_root="$(mktemp -d "${TMPDIR:-/tmp}/tavrolin-memcheck.XXXXXX")"
status=0
summary=()

# The project's set-up: dependencies and the ordinary build in .Rlib.
Rscript -e 'sys.source("scripts/setup.R", envir = environment());
            invisible(tavrolin_setup(needs = c("Rcpp", "RcppProgress", "testthat")))'
lib="${TAVROLIN_LIB:-$root/.Rlib}"
export MAKEFLAGS="${MAKEFLAGS:--j$(nproc)}"

need_tool() {
  command -v "$1" >/dev/null 2>&1 && return 0
  echo "installing $2"
  if [ "$(id -u)" = 0 ]; then apt-get install -y "$2"; else sudo apt-get install -y "$2"; fi
}

# A copy of the package sources and data, without build products or local
# libraries.
copy_package() {
  local dest="$1" parts="DESCRIPTION NAMESPACE src" d
  for d in R data inst; do [ -d "$root/$d" ] && parts="$parts $d"; done
  mkdir -p "$dest"
  tar -C "$root" --exclude=./.Rlib --exclude=./.git --exclude='*.o' --exclude='*.so' \
    -cf - $parts | tar -C "$dest" -xf -
}

# Builds the package copy in $1 with the Makevars text $2 into library $3.
install_with() {
  local src="$1" makevars_text="$2" into="$3" mv
  mv="$(mktemp)"
  printf '%s\n' "$makevars_text" > "$mv"
  mkdir -p "$into"
  # The sanitized library cannot be loaded without the preloaded runtime,
  # so the load test of the installation is skipped.
  R_MAKEVARS_USER="$mv" R_LIBS="$lib" R CMD INSTALL --preclean --no-multiarch --no-test-load \
    --library="$into" "$src" > "$into/install.log" 2>&1 || { cat "$into/install.log"; rm -f "$mv"; return 1; }
  rm -f "$mv"
}

# Runs a command with its output shown and kept in file $1; returns the
# command's own exit status.
run_logged() {
  local log="$1" rc
  shift
  set +e
  "$@" 2>&1 | tee "$log"
  rc=${PIPESTATUS[0]}
  set -e
  return "$rc"
}

# The "N passed, N failed, N skipped" line of a test log; empty when the run
# never reached its summary.
test_counts() {
  grep -E '^[0-9]+ passed, [0-9]+ failed, [0-9]+ skipped$' "$1" | tail -n 1 || true
}

# Judges one test run from its log $2 and exit status $3, for the closing
# note under the name $1: fails the check unless the run finished with
# passed tests, no failures and every listed test file run.
judge_tests() {
  local name="$1" log="$2" rc="$3" counts
  counts="$(test_counts "$log")"
  summary+=("$name: ${counts:-no test summary (the run did not start or did not finish)}, exit status $rc")
  if [ "$rc" -ne 0 ] || ! [[ "$counts" =~ ^[1-9][0-9]*\ passed,\ 0\ failed ]]; then
    status=1
    summary+=("  $name FAILED (log $log)")
    while IFS= read -r line; do summary+=("  $line"); done \
      < <(grep -E '^(failed test: |test files that ran no test:|Error)' "$log" | head -n 40 || true)
  fi
}

# Reports of a sanitizer or valgrind log that concern the package: a report
# counts when a stack frame of it lies in Tavrolin.so or the package's sources.
own_reports() {
  grep -lE 'Tavrolin\.so|/src/Z[A-Za-z_]*\.cpp|/src/[a-z_]+\.h|routines\.cpp' "$@" 2>/dev/null || true
}

run_asan() {
  local dir="$log_root/asan" t0 t1 rc=0
  mkdir -p "$dir/logs"
  t0=$(date +%s)
  copy_package "$dir/pkg"
  install_with "$dir/pkg" \
"CXX17FLAGS = -g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fno-sanitize-recover=undefined
LDFLAGS = -fsanitize=address,undefined" "$dir/lib"
  local preload
  preload="$(gcc -print-file-name=libasan.so):$(gcc -print-file-name=libubsan.so)"
  echo "== sanitizer pass: test suite with $preload preloaded"
  # detect_leaks=0: R does not free everything at exit. A huge allocation
  # returns NULL (R's "cannot allocate" error) instead of filling the machine.
  run_logged "$dir/tests.log" env LD_PRELOAD="$preload" \
    ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:max_allocation_size_mb=8000:log_path=$dir/logs/asan" \
    UBSAN_OPTIONS="print_stacktrace=1:log_path=$dir/logs/ubsan" \
    R_LIBS="$dir/lib:$lib" TAVROLIN_ROBUST_JOBS="${TAVROLIN_ROBUST_JOBS:-6}" \
    Rscript scripts/memcheck-run.R "$root" || rc=$?
  t1=$(date +%s)
  local reports own ub
  # Warnings (a huge allocation refused, say) are not reports.
  reports=$(grep -l 'ERROR: AddressSanitizer\|runtime error:' "$dir"/logs/* 2>/dev/null | wc -l || true)
  own=$(grep -l 'ERROR: AddressSanitizer\|runtime error:' "$dir"/logs/* 2>/dev/null \
        | xargs -r grep -lE 'Tavrolin\.so|/src/Z[A-Za-z_]*\.cpp|/src/[a-z_]+\.h|routines\.cpp' | wc -l || true)
  # UBSan reports of the child processes reach the test output (only the
  # package's code is instrumented, so every one is the package's).
  ub=$(grep -E 'runtime error:' "$dir/tests.log" | sed 's/^ *//' | sort -u | wc -l || true)
  judge_tests "sanitizer pass" "$dir/tests.log" "$rc"
  summary+=("sanitizer pass: $reports AddressSanitizer report(s) ($own naming the package), $ub UndefinedBehaviorSanitizer report(s); $((t1 - t0)) s")
  for f in $(grep -l 'ERROR: AddressSanitizer\|runtime error:' "$dir"/logs/* 2>/dev/null || true); do
    echo "--- $f"; head -40 "$f"
  done
  grep -E 'runtime error:' "$dir/tests.log" | sed 's/^ *//' | sort -u || true
  if [ "$own" -gt 0 ] || [ "$ub" -gt 0 ]; then status=1; fi
}

# The first line of every kind of error memcheck reports.
vg_error='^==[0-9]+== (Invalid (read|write|free)|Mismatched free|Conditional jump|Use of uninitialised|Syscall param|Source and destination overlap|Argument .* fishy)'

# Valgrind logs in $1 that hold an error and name the package's code.
vg_own_logs() {
  local f
  for f in "$1"/parent.*.log "$1"/child.*.log; do
    [ -f "$f" ] || continue
    grep -qE "$vg_error" "$f" && own_reports "$f"
  done
  return 0
}

# $1: "full" (both passes) or "short" (pass 1 on $short_topics, small sizes).
run_valgrind() {
  local scope="$1" dir="$log_root/valgrind" t0 t1 rc1=0 rc2=0
  need_tool valgrind valgrind
  mkdir -p "$dir"
  t0=$(date +%s)
  copy_package "$dir/pkg"
  install_with "$dir/pkg" "CXX17FLAGS = -g -O1" "$dir/lib"
  local vg="valgrind --tool=memcheck --track-origins=yes --num-callers=30"
  vg="$vg --suppressions=$root/scripts/valgrind-r.supp"
  local select=(except robustness) small=
  if [ "$scope" = short ]; then select=(only "$short_topics"); small=1; fi
  echo "== valgrind pass 1: test files ${select[*]}, under R -d valgrind"
  run_logged "$dir/tests.log" env R_LIBS="$dir/lib:$lib" TAVROLIN_UNDER_VALGRIND=1 \
    TAVROLIN_TEST_SMALL="$small" \
    R -d "$vg --log-file=$dir/parent.%p.log" --vanilla --no-echo \
    -f scripts/memcheck-run.R --args "$root" "${select[@]}" || rc1=$?
  judge_tests "valgrind pass 1 (${select[*]}, under valgrind)" "$dir/tests.log" "$rc1"
  if ! ls "$dir"/parent.*.log >/dev/null 2>&1; then
    status=1; summary+=("  valgrind pass 1 FAILED: valgrind wrote no log")
  fi
  if [ "$scope" = full ]; then
    echo "== valgrind pass 2: the robustness suite, every child under valgrind"
    run_logged "$dir/robustness.log" env R_LIBS="$dir/lib:$lib" \
      TAVROLIN_ROBUST_JOBS="${TAVROLIN_ROBUST_JOBS:-8}" \
      TAVROLIN_ROBUST_VALGRIND="$vg --error-exitcode=99 --exit-on-first-error=yes --log-file=$dir/child.%p.log" \
      R --vanilla --no-echo -f scripts/memcheck-run.R --args "$root" only robustness || rc2=$?
    judge_tests "valgrind pass 2 (robustness, every child under valgrind)" "$dir/robustness.log" "$rc2"
    if ! ls "$dir"/child.*.log >/dev/null 2>&1; then
      status=1; summary+=("  valgrind pass 2 FAILED: no child ran under valgrind")
    fi
  fi
  t1=$(date +%s)
  local errors own logs
  logs=$(ls "$dir"/parent.*.log "$dir"/child.*.log 2>/dev/null | wc -l || true)
  errors=$(cat "$dir"/parent.*.log "$dir"/child.*.log 2>/dev/null | grep -cE "$vg_error" || true)
  own=$(vg_own_logs "$dir" | wc -l)
  summary+=("valgrind: $errors error(s) in $logs log(s), $own log(s) with errors naming the package; $((t1 - t0)) s")
  for f in $(vg_own_logs "$dir"); do
    echo "--- $f"; grep -A25 -m3 -E "$vg_error" "$f"
  done
  if [ "$own" -gt 0 ]; then status=1; fi
}

if [ "$what" = all ] || [ "$what" = asan ]; then run_asan; fi
if [ "$what" = all ] || [ "$what" = valgrind ]; then run_valgrind full; fi
if [ "$what" = valgrind-short ]; then run_valgrind short; fi
echo
printf '%s\n' "${summary[@]}"
echo "logs: $log_root"
if [ "$status" -eq 0 ]; then
  echo "memcheck: every test passed, no memory errors in the package's code"
else
  echo "memcheck: FAILED"
fi
exit "$status"
