#!/usr/bin/env bash
# The test command: installs what is missing, then builds and runs every test.
#
#   1. set-up            scripts/setup.sh
#   2. native            build/        normal build, every test (ctest, all labels)
#   3. exports           nm -D of libasfsave.so shows exactly the 24 exports
#      identity          build-identity/  only for a commit that records a base in
#                                      .ci/output-identity-base: the files it writes
#                                      equal those of its first parent
#                                      (scripts/compare-output.sh)
#   4. sanitize          build-asan/   AddressSanitizer + UndefinedBehaviorSanitizer,
#                                      every test; any sanitizer report fails
#   5. threads           build-tsan/   ThreadSanitizer, the tests named *Threads*
#   6. win32             build-win32/  the 32-bit DLL (codec libraries cross-built
#                                      into build-win32-deps/), its tables and the
#                                      Wine host
#   7. fuzz              scripts/fuzz.sh, a short run of each fuzz target
#
# Every stage runs even when an earlier one failed; the exit status is non-zero
# when any failed. Build logs go to build-logs/; a summary closes the output.
# Environment: ASFSAVE_JOBS (parallel jobs, default nproc),
# ASFSAVE_FUZZ_SECONDS (default 20), ASFSAVE_SKIP_SETUP=1 to leave set-up out.
set -uo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
jobs="${ASFSAVE_JOBS:-$(nproc)}"
fuzz_seconds="${ASFSAVE_FUZZ_SECONDS:-20}"
logs="$root/build-logs"
rm -rf "$logs"
mkdir -p "$logs"

# Tests write their temporary files inside the tree, never elsewhere.
export TMPDIR="$root/build-logs/tmp"
mkdir -p "$TMPDIR"

summary=()
total_passed=0
total_failed=0
total_skipped=0
failed_stages=0
script_start=$(date +%s)

now() { date +%s; }
elapsed() { echo "$(( $(now) - $1 ))s"; }

# record STAGE STATUS(ok|FAILED|skipped) START DETAIL
record() {
  local stage="$1" status="$2" start="$3" detail="${4:-}"
  summary+=("$(printf '%-10s %-8s %6s  %s' "$stage" "$status" "$(elapsed "$start")" "$detail")")
  if [ "$status" = FAILED ]; then failed_stages=$((failed_stages + 1)); fi
  echo "== $stage: $status ($(elapsed "$start")) $detail"
}

# quiet LOG CMD...: runs a command into a log; on failure shows its end.
quiet() {
  local log="$1"; shift
  if "$@" >"$log" 2>&1; then return 0; fi
  echo "-- command failed: $*" >&2
  tail -n 60 "$log" >&2
  echo "-- full log: $log" >&2
  return 1
}

# configure_and_build DIR LOGNAME CMAKE_ARGS...
configure_and_build() {
  local dir="$1" name="$2"; shift 2
  quiet "$logs/$name-configure.log" cmake -S "$root" -B "$dir" "$@" &&
    quiet "$logs/$name-build.log" cmake --build "$dir" -j "$jobs"
}

# run_ctest DIR NAME CTEST_ARGS...: runs ctest, adds its counts to the totals
# and sets ctest_detail.
ctest_detail=""
run_ctest() {
  local dir="$1" name="$2"; shift 2
  local log="$logs/$name-ctest.log"
  (cd "$dir" && ctest --output-on-failure --timeout 900 -j "$jobs" "$@") 2>&1 | tee "$log"
  local rc=${PIPESTATUS[0]}
  local line out_of failed skipped
  line="$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)"
  if [ -n "$line" ]; then
    out_of="$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")"
    failed="$(sed -E 's/.* ([0-9]+) tests? failed.*/\1/' <<<"$line")"
    skipped="$(sed -n '/^The following tests did not run:/,/^$/p' "$log" | grep -c '(Skipped)' || true)"
    total_passed=$((total_passed + out_of - failed - skipped))
    total_failed=$((total_failed + failed))
    total_skipped=$((total_skipped + skipped))
    ctest_detail="$((out_of - failed - skipped)) passed, $failed failed, $skipped skipped of $out_of"
  elif grep -q 'No tests were found' "$log"; then
    ctest_detail="no tests"
  else
    ctest_detail="ctest gave no result"
    total_failed=$((total_failed + 1))
  fi
  return "$rc"
}

# ---- 1. set-up ---------------------------------------------------------------
start=$(now)
if [ "${ASFSAVE_SKIP_SETUP:-0}" = 1 ]; then
  record setup skipped "$start" "ASFSAVE_SKIP_SETUP=1"
elif quiet "$logs/setup.log" bash "$root/scripts/setup.sh"; then
  record setup ok "$start"
else
  record setup FAILED "$start" "see $logs/setup.log"
fi

# ---- 2. native build and every test -----------------------------------------------
start=$(now)
native_built=0
if configure_and_build "$root/build" native -DCMAKE_BUILD_TYPE=RelWithDebInfo; then
  native_built=1
  if run_ctest "$root/build" native; then
    record native ok "$start" "$ctest_detail"
  else
    record native FAILED "$start" "$ctest_detail"
  fi
else
  total_failed=$((total_failed + 1))
  record native FAILED "$start" "build failed"
fi

# ---- 3. the shared library's dynamic symbols: exactly the 24 exports ---------------
start=$(now)
if [ $native_built = 1 ] && [ -f "$root/build/libasfsave.so" ]; then
  expected="$(sed -n 's/^[[:space:]]*\([A-Za-z0-9_]*\) @[0-9]*.*/\1/p' "$root/src/asfsave.def" | sort)"
  actual="$(nm -D --defined-only "$root/build/libasfsave.so" | awk '{print $NF}' | sed 's/@.*//' | sort)"
  if [ "$actual" = "$expected" ] && [ "$(wc -l <<<"$actual")" -eq 24 ]; then
    total_passed=$((total_passed + 1))
    record exports ok "$start" "libasfsave.so defines exactly the 24 exports"
  else
    echo "nm -D --defined-only libasfsave.so differs from the 24 exports:"
    diff <(echo "$expected") <(echo "$actual")
    total_failed=$((total_failed + 1))
    record exports FAILED "$start" "unexpected dynamic symbols"
  fi
else
  total_failed=$((total_failed + 1))
  record exports FAILED "$start" "no libasfsave.so"
fi

# ---- 3b. output identity of a structure step ----------------------------------------
# A commit that changes the code's structure and not its output records, in
# .ci/output-identity-base, the commit it was made on. For the commit that
# records it (or the merge that brings it in) the files written must equal
# those of the first parent; every other commit skips the stage, so a change
# of output on purpose never trips it.
start=$(now)
identity_file=".ci/output-identity-base"
# recorded_base TEXT: the first word of the file that is not a comment.
recorded_base() { sed -e 's/#.*//' | tr -s ' \t' '\n\n' | grep -m1 . || true; }
identity_now="$(recorded_base <"$identity_file" 2>/dev/null || true)"
identity_head="$(git show "HEAD:$identity_file" 2>/dev/null | recorded_base)"
identity_parent="$(git show "HEAD^1:$identity_file" 2>/dev/null | recorded_base)"
identity_against=""
if [ -z "$identity_now" ]; then
  record identity skipped "$start" "$identity_file names no base"
elif ! git rev-parse --git-dir >/dev/null 2>&1; then
  record identity skipped "$start" "not a git checkout"
elif [ "$identity_now" != "$identity_head" ]; then
  identity_against=HEAD     # recorded, not committed yet: the working tree against HEAD
elif [ "$identity_head" != "$identity_parent" ]; then
  identity_against=HEAD^1   # this commit recorded it
else
  record identity skipped "$start" "the base was recorded by an earlier commit"
fi
if [ -n "$identity_against" ]; then
  if ASFSAVE_JOBS="$jobs" bash "$root/scripts/compare-output.sh" "$identity_against" 2>&1 |
      tee "$logs/identity.log"; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    total_passed=$((total_passed + 1))
    record identity ok "$start" "same files as $identity_against (recorded base $identity_now)"
  else
    echo "-- the files differ from $identity_against. A commit that changes the output on purpose"
    echo "-- records no base: empty $identity_file (see README, 'Structure steps')."
    total_failed=$((total_failed + 1))
    record identity FAILED "$start" "output differs from $identity_against, see $logs/identity.log"
  fi
fi

# ---- 4. AddressSanitizer + UndefinedBehaviorSanitizer --------------------------------
# Reports also go to files, so a report from a child process, or one that a
# test survived, fails the stage as well.
start=$(now)
san_logs="$logs/sanitizer"
mkdir -p "$san_logs"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:log_path=$san_logs/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$san_logs/ubsan"
if configure_and_build "$root/build-asan" asan -DCMAKE_BUILD_TYPE=Debug -DASFSAVE_SANITIZE=ON; then
  run_ctest "$root/build-asan" asan
  rc=$?
  reports=("$san_logs"/*)
  # UBSan's non-recoverable reports go to stderr whatever the log path says:
  # they end the test, and ctest shows them with the failure.
  ub_reports="$(grep -c 'runtime error:' "$logs/asan-ctest.log" || true)"
  if [ -e "${reports[0]}" ]; then
    echo "-- sanitizer reports:"
    for r in "${reports[@]}"; do echo "--- $r"; head -n 40 "$r"; done
    total_failed=$((total_failed + 1))
    record sanitize FAILED "$start" "$ctest_detail; ${#reports[@]} sanitizer report file(s) in $san_logs, $ub_reports UBSan report(s)"
  elif [ "$ub_reports" -gt 0 ]; then
    record sanitize FAILED "$start" "$ctest_detail; $ub_reports UBSan report(s)"
  elif [ $rc -ne 0 ]; then
    record sanitize FAILED "$start" "$ctest_detail"
  else
    record sanitize ok "$start" "$ctest_detail; no sanitizer report"
  fi
else
  total_failed=$((total_failed + 1))
  record sanitize FAILED "$start" "build failed"
fi
unset ASAN_OPTIONS UBSAN_OPTIONS

# ---- 5. ThreadSanitizer on the tests of several saves at once ------------------------
start=$(now)
tsan_logs="$logs/tsan"
mkdir -p "$tsan_logs"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:log_path=$tsan_logs/tsan"
if configure_and_build "$root/build-tsan" tsan -DCMAKE_BUILD_TYPE=Debug -DASFSAVE_TSAN=ON; then
  run_ctest "$root/build-tsan" tsan -R 'Threads'
  rc=$?
  reports=("$tsan_logs"/*)
  if [ -e "${reports[0]}" ]; then
    echo "-- ThreadSanitizer reports:"
    for r in "${reports[@]}"; do echo "--- $r"; head -n 60 "$r"; done
    total_failed=$((total_failed + 1))
    record threads FAILED "$start" "$ctest_detail; ${#reports[@]} report(s) in $tsan_logs"
  elif [ $rc -ne 0 ]; then
    record threads FAILED "$start" "$ctest_detail"
  elif [ "$ctest_detail" = "no tests" ]; then
    record threads skipped "$start" "no test named *Threads* yet"
  else
    record threads ok "$start" "$ctest_detail; no race reported"
  fi
else
  total_failed=$((total_failed + 1))
  record threads FAILED "$start" "build failed"
fi
unset TSAN_OPTIONS

# ---- 6. 32-bit Windows DLL and the Wine host ------------------------------------------
start=$(now)
ffmpeg_prefix="$root/build-win32-deps/ffmpeg"
if ! ASFSAVE_JOBS="$jobs" quiet "$logs/ffmpeg-win32.log" bash "$root/scripts/build-ffmpeg-win32.sh" "$ffmpeg_prefix"; then
  total_failed=$((total_failed + 1))
  record win32 FAILED "$start" "codec libraries did not cross-build"
elif configure_and_build "$root/build-win32" win32 -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/i686-w64-mingw32.cmake" \
    -DASFSAVE_FFMPEG_PREFIX="$ffmpeg_prefix"; then
  # The Wine tests share one prefix and one wine server: one at a time.
  run_ctest "$root/build-win32" win32 -j 1
  rc=$?
  WINEPREFIX="$root/build-win32/wineprefix" wineserver -k >/dev/null 2>&1 || true
  if [ $rc -eq 0 ]; then
    record win32 ok "$start" "$ctest_detail"
  else
    record win32 FAILED "$start" "$ctest_detail"
  fi
else
  total_failed=$((total_failed + 1))
  record win32 FAILED "$start" "build failed"
fi

# ---- 7. a short fuzz run ------------------------------------------------------------------
start=$(now)
if [ -f "$root/scripts/fuzz.sh" ]; then
  if bash "$root/scripts/fuzz.sh" "$fuzz_seconds" 2>&1 | tee "$logs/fuzz.log"; [ "${PIPESTATUS[0]}" -eq 0 ]; then
    total_passed=$((total_passed + 1))
    record fuzz ok "$start" "${fuzz_seconds}s per target"
  else
    total_failed=$((total_failed + 1))
    record fuzz FAILED "$start" "see $logs/fuzz.log"
  fi
else
  record fuzz skipped "$start" "no scripts/fuzz.sh yet"
fi

# ---- summary ----------------------------------------------------------------------------
echo
echo "==================== asfsave test summary ($(elapsed "$script_start")) ===================="
printf '%s\n' "${summary[@]}"
echo "logs: $logs"
echo "summary: $total_passed passed, $total_failed failed, $total_skipped skipped"
[ "$failed_stages" -eq 0 ] && [ "$total_failed" -eq 0 ]
