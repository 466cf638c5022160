#!/usr/bin/env bash
# The output-identity check: the files a base commit writes and the files the
# working tree writes must be the same, byte for byte, apart from the random
# file id and the creation date.
#
#   bash scripts/compare-output.sh BASE_REF
#
# Builds the shared library of BASE_REF (checked out as a detached git
# worktree) and of the working tree, both Release and nothing else, the two at
# once; then tests/identity/identity_files.cpp writes with each of them one WMV
# per system profile of the video list, one WMA per system profile of the
# audio-only list and a few files through the other starts (default save,
# aspect ratio, custom saves), and compares the two sets. Everything goes to
# build-identity/. Exit status 0 when every file is the same.
# Environment: ASFSAVE_JOBS (parallel jobs in all, default nproc).
set -euo pipefail

if [ $# -ne 1 ]; then
  echo "usage: $0 BASE_REF" >&2
  exit 2
fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
if ! base="$(git rev-parse --verify --quiet "$1^{commit}")"; then
  echo "compare-output: '$1' names no commit here (a shallow clone needs a deeper fetch)" >&2
  exit 2
fi
jobs="${ASFSAVE_JOBS:-$(nproc)}"
half=$(( (jobs + 1) / 2 ))
out="$root/build-identity"
base_src="$out/base-src"

remove_worktree() {
  if [ -d "$base_src" ]; then git worktree remove --force "$base_src" >/dev/null 2>&1 || true; fi
  git worktree prune >/dev/null 2>&1 || true
}
remove_worktree
rm -rf "$out"
mkdir -p "$out"
trap remove_worktree EXIT
git worktree add --detach --quiet "$base_src" "$base"
echo "compare-output: base $(git log -1 --format='%h %s' "$base")"
echo "compare-output: against the working tree of $(git log -1 --format='%h %s' HEAD)"

# build SOURCE_DIR BUILD_DIR NAME: the shared library alone, Release.
build() {
  local log="$out/$3-build.log"
  if cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DASFSAVE_TESTS=OFF >"$log" 2>&1 &&
     cmake --build "$2" --target asfsave -j "$half" >>"$log" 2>&1; then
    return 0
  fi
  echo "compare-output: the $3 build failed; its end:" >&2
  tail -n 40 "$log" >&2
  return 1
}
build "$base_src" "$out/base" base & base_job=$!
build "$root" "$out/current" current & current_job=$!
# The writer of the files, built once from the working tree: it loads either
# library at run time through the 24 exports.
tool_ok=0
c++ -std=c++20 -O2 -Wall -Wextra -I "$root/include" "$root/tests/identity/identity_files.cpp" -ldl \
  -o "$out/identity_files" || tool_ok=1
builds_ok=0
wait "$base_job" || builds_ok=1
wait "$current_job" || builds_ok=1
if [ $tool_ok -ne 0 ] || [ $builds_ok -ne 0 ]; then exit 2; fi

write_ok=0
"$out/identity_files" write "$out/base/libasfsave.so" "$out/files-base" & base_job=$!
"$out/identity_files" write "$out/current/libasfsave.so" "$out/files-current" & current_job=$!
wait "$base_job" || write_ok=1
wait "$current_job" || write_ok=1
if [ $write_ok -ne 0 ]; then
  echo "compare-output: a build could not write the files" >&2
  exit 2
fi
if "$out/identity_files" compare "$out/files-base" "$out/files-current"; then
  echo "compare-output: the working tree writes the same files as $(git rev-parse --short "$base")"
else
  echo "compare-output: the output differs from $(git rev-parse --short "$base") (files in $out)" >&2
  exit 1
fi
