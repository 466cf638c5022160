#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds the example host
# against it twice, through find_package(asfsave) and through pkg-config;
# each build must run and save a file with its title, using the installed
# library (not the build tree's). Also checks the installed library's SONAME
# and that the installed tool runs.
#   test_install.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build="$1" source="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/asfsave-install-XXXXXX")"
prefix="$work/prefix"
status=0
fail() { echo "FAIL: $*"; status=1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; exit 1; }
for f in include/asfsave.h lib/libasfsave.so lib/cmake/asfsave/asfsaveConfig.cmake \
         lib/cmake/asfsave/asfsaveConfigVersion.cmake lib/pkgconfig/asfsave.pc bin/asfsave \
         share/doc/asfsave/LICENSE share/doc/asfsave/THIRD-PARTY.md; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
soname="$(readelf -d "$prefix/lib/libasfsave.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[ "$soname" = libasfsave.so.1 ] || fail "SONAME is '$soname', not libasfsave.so.1"
[ -L "$prefix/lib/libasfsave.so" ] && [ -L "$prefix/lib/libasfsave.so.1" ] && [ -f "$prefix/lib/libasfsave.so.1.0.0" ] ||
  fail "the library is not installed as libasfsave.so -> .so.1 -> .so.1.0.0"
"$prefix/bin/asfsave" profiles >"$work/profiles.txt" 2>&1 || fail "the installed tool does not run: $(cat "$work/profiles.txt")"

# check_example NAME PROGRAM: runs it and checks that the installed library is the one it loads.
check_example() {
  local name="$1" program="$2"
  [ -x "$program" ] || { fail "$name: not built"; return; }
  local loaded
  loaded="$(ldd "$program" | awk '/libasfsave/ {print $3}')"
  [ "$(readlink -f "$loaded")" = "$(readlink -f "$prefix/lib/libasfsave.so.1")" ] ||
    fail "$name: loads '$loaded', not the installed library"
  local said
  if ! said="$("$program" "$work/$name.wmv" 2>&1)"; then
    fail "$name: the example failed: $said"
    return
  fi
  grep -q 'title "A clip from the example host"' <<<"$said" || fail "$name: unexpected output: $said"
  local frames
  frames="$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames -of csv=p=0 \
    "$work/$name.wmv" | tr -d ' ,')"
  [ "$frames" = 30 ] || fail "$name: $frames frames in its file, 30 delivered"
  echo "$name: $said"
}

# Through the CMake package.
if cmake -S "$source/examples" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" >"$work/cmake.log" 2>&1 &&
   cmake --build "$work/cmake" >>"$work/cmake.log" 2>&1; then
  check_example find_package "$work/cmake/save_clip"
else
  cat "$work/cmake.log"
  fail "the example does not build through find_package(asfsave)"
fi

# Through pkg-config, with the example's own Makefile.
mkdir -p "$work/pc"
if PKG_CONFIG_PATH="$prefix/lib/pkgconfig" make -C "$work/pc" -f "$source/examples/Makefile" \
     VPATH="$source/examples" >"$work/pc.log" 2>&1; then
  check_example pkg-config "$work/pc/save_clip"
else
  cat "$work/pc.log"
  fail "the example does not build through pkg-config"
fi

if [ $status -eq 0 ]; then rm -rf "$work"; else echo "files kept in $work"; fi
exit $status
