#!/usr/bin/env bash
# Installs the build tree into a temporary prefix and builds the example host
# against it twice, through find_package(asfsave) and through pkg-config;
# each build must run and save a file with its title, using the installed
# library (not the build tree's). Also checks the installed library's SONAME,
# that the installed tool runs, that its manual page and bash completion know
# every option of its --help, and that an install with --strip keeps the 24
# exports and a working tool without the debugging information.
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
         share/doc/asfsave/LICENSE share/doc/asfsave/THIRD-PARTY.md share/man/man1/asfsave.1 \
         share/bash-completion/completions/asfsave; do
  [ -e "$prefix/$f" ] || fail "$f not installed"
done
soname="$(readelf -d "$prefix/lib/libasfsave.so" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')"
[ "$soname" = libasfsave.so.1 ] || fail "SONAME is '$soname', not libasfsave.so.1"
[ -L "$prefix/lib/libasfsave.so" ] && [ -L "$prefix/lib/libasfsave.so.1" ] && [ -f "$prefix/lib/libasfsave.so.1.0.0" ] ||
  fail "the library is not installed as libasfsave.so -> .so.1 -> .so.1.0.0"
"$prefix/bin/asfsave" profiles >"$work/profiles.txt" 2>&1 || fail "the installed tool does not run: $(cat "$work/profiles.txt")"

# The options a command's --help lists, one a line ("--input", "-o", "-sample_rate").
help_options() {
  "$prefix/bin/asfsave" "$1" --help | grep -E '^ +-' | grep -oE -- '(^| )--?[a-z][a-z0-9_-]*' | tr -d ' ' | sort -u
}
# The manual page and the completion: every option the tool's help lists.
man_page="$prefix/share/man/man1/asfsave.1"
if [ -f "$man_page" ]; then
  if command -v groff >/dev/null; then
    warnings="$(groff -man -Tutf8 -ww -z "$man_page" 2>&1)"
    [ -z "$warnings" ] || fail "the manual page renders with warnings: $warnings"
  fi
  page="$(sed 's/\\-/-/g' "$man_page")"
  for command in profiles record info; do
    for option in $(help_options "$command"); do
      grep -qe "$option\b" <<<"$page" || fail "the manual page leaves out $command $option"
    done
  done
fi
completion="$prefix/share/bash-completion/completions/asfsave"
if [ -f "$completion" ]; then
  # complete WORDS...: what the completion offers for the last word.
  complete_words() {
    bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _asfsave; printf "%s\n" "${COMPREPLY[@]}"' \
      _ "$completion" "$@"
  }
  for command in profiles record info; do
    offered="$(complete_words asfsave "$command" -)"
    for option in $(help_options "$command"); do
      grep -qx -- "$option" <<<"$offered" || fail "the completion does not offer $command $option"
    done
  done
  [ "$(complete_words asfsave rec)" = record ] || fail "the completion does not complete 'rec' to record"
  touch "$work/clip-to-complete.mp4"
  [ "$(cd "$work" && complete_words asfsave record --input clip-to)" = clip-to-complete.mp4 ] ||
    fail "the completion does not offer files after --input"
fi

# A stripped install: no debugging information or symbol table, the same 24
# exports, and a tool that runs.
stripped="$work/stripped"
cmake --install "$build" --prefix "$stripped" --strip >"$work/install-strip.log" 2>&1 ||
  { cat "$work/install-strip.log"; fail "cmake --install --strip failed"; }
for f in lib/libasfsave.so.1.0.0 bin/asfsave; do
  sections="$(readelf -S "$stripped/$f" 2>&1)"
  if grep -qE '\.(debug_info|symtab)' <<<"$sections"; then fail "$f keeps debugging information or its symbol table after --strip"; fi
done
[ "$(stat -c %s "$stripped/lib/libasfsave.so.1.0.0")" -le "$(stat -c %s "$prefix/lib/libasfsave.so.1.0.0")" ] ||
  fail "the stripped library is larger than the unstripped one"
exports() { nm -D --defined-only "$1" | awk '{print $NF}' | sed 's/@.*//' | sort; }
[ "$(exports "$stripped/lib/libasfsave.so.1.0.0")" = "$(exports "$prefix/lib/libasfsave.so.1.0.0")" ] &&
  [ "$(exports "$stripped/lib/libasfsave.so.1.0.0" | wc -l)" -eq 24 ] || fail "the stripped library's exports differ"
"$stripped/bin/asfsave" profiles >"$work/profiles-stripped.txt" 2>&1 &&
  cmp -s "$work/profiles.txt" "$work/profiles-stripped.txt" || fail "the stripped tool does not run as the other"
echo "installed: $(du -h "$prefix/lib/libasfsave.so.1.0.0" | cut -f1) library, $(du -h "$stripped/lib/libasfsave.so.1.0.0" | cut -f1) stripped"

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
