#!/usr/bin/env bash
# The main job: installs what is missing, builds the library, the demo and the
# asfsave tool, and records a demo file through the 24 exports (a few seconds
# of a moving test pattern and a tone, the custom save of a system profile's
# picture and frame rate, with a full content description), then prints what
# the file holds, and what the tool's info reads of it.
#
#   bash scripts/demo.sh            writes build/asfsave-demo.wmv
# Environment: ASFSAVE_JOBS (parallel jobs, default nproc), ASFSAVE_SKIP_SETUP=1
# to leave set-up out. The set-up installs only what the demo needs
# (scripts/setup.sh --demo: the native build), not the test tools.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
jobs="${ASFSAVE_JOBS:-$(nproc)}"
build="$root/build"
mkdir -p "$build"

if [ "${ASFSAVE_SKIP_SETUP:-0}" = 1 ]; then
  echo "demo: set-up skipped (ASFSAVE_SKIP_SETUP=1)"
else
  echo "demo: installing dependencies"
  bash "$root/scripts/setup.sh" --demo >"$build/setup.log" 2>&1 || { tail -n 40 "$build/setup.log"; exit 1; }
fi

echo "demo: building"
if ! { cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" -j "$jobs" --target asfsave asfsave_demo asfsave_cli; } >"$build/demo-build.log" 2>&1; then
  tail -n 60 "$build/demo-build.log"
  echo "demo: build failed (log: $build/demo-build.log)"
  exit 1
fi

echo "demo: recording"
cd "$build"
"$build/asfsave_demo" "$build/asfsave-demo.wmv"

echo
echo "demo: the file as the asfsave tool reads it (build/asfsave info build/asfsave-demo.wmv)"
"$build/asfsave" info "$build/asfsave-demo.wmv"
