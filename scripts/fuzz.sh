#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs each for a fixed time over its committed seed corpus and the shared
# ASF samples.
#
#   scripts/fuzz.sh [seconds per target, default 30] [build dir, default build-fuzz]
#
# New inputs the fuzzer finds go to a scratch folder, so the committed corpus
# stays as it is; a crash leaves its input in the current directory
# (crash-<hash>) and makes the script fail. For a longer run, e.g. an hour each:
#   scripts/fuzz.sh 3600
set -euo pipefail

seconds="${1:-30}"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${2:-$here/build-fuzz}"
samples="${ASFSAVE_SAMPLES_DIR:-$here/../shared/samples/asf}"

CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DASFSAVE_FUZZ=ON -DASFSAVE_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_parser fuzz_index_walk >/dev/null

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
status=0
for target in parser index_walk; do
  corpora=("$here/fuzz/corpus/$target")
  [ -d "$samples" ] && corpora+=("$samples")
  mkdir -p "$scratch/$target"
  echo "fuzz_$target: ${seconds}s"
  if ! "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 "$scratch/$target" "${corpora[@]}" \
      2>"$scratch/$target.log"; then
    status=1
    tail -n 60 "$scratch/$target.log"
  else
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)' "$scratch/$target.log" || true
  fi
done
exit $status
