#!/usr/bin/env bash
# Makes the Windows zip from a 32-bit build: asfsave.dll, its import libraries
# and .def, the header, the licences and a README for Windows hosts.
#
#   scripts/make-win32-zip.sh [build-dir] [out.zip]
#       (default: build-win32, and build-win32/asfsave-VERSION-win32.zip)
#
# It refuses when the FFmpeg build inside the DLL is not LGPL: each static
# library must carry FFmpeg's "LGPL version 2.1 or later" licence string, and
# its configuration must not enable GPL, version 3 or nonfree parts.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$(cd "${1:-$root/build-win32}" && pwd)"
cache="$build/CMakeCache.txt"
[ -f "$cache" ] || { echo "make-win32-zip: $build is no CMake build" >&2; exit 1; }
cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$cache" | head -n1; }
version="$(cache_value CMAKE_PROJECT_VERSION)"
ffmpeg_prefix="$(cache_value ASFSAVE_FFMPEG_PREFIX)"
name="asfsave-${version:-unknown}-win32"
out="${2:-$build/$name.zip}"
dll="$build/asfsave.dll"
import_lib="$build/libasfsave.dll.a"
for f in "$dll" "$import_lib"; do
  [ -f "$f" ] || { echo "make-win32-zip: $f missing (build the asfsave target first)" >&2; exit 1; }
done

# ---- the FFmpeg inside the DLL must be an LGPL build ---------------------------
[ -d "$ffmpeg_prefix/lib" ] || { echo "make-win32-zip: no FFmpeg prefix ($ffmpeg_prefix)" >&2; exit 1; }
for lib in avcodec avutil swscale swresample; do
  if ! grep -a -q "lib$lib license: LGPL version 2.1 or later" "$ffmpeg_prefix/lib/lib$lib.a"; then
    echo "make-win32-zip: lib$lib.a is not an LGPL 2.1 build of FFmpeg; no zip made" >&2
    exit 1
  fi
done
if [ -f "$ffmpeg_prefix/.asfsave-build" ] &&
   grep -E -q -- '--enable-(gpl|version3|nonfree)' "$ffmpeg_prefix/.asfsave-build"; then
  echo "make-win32-zip: the FFmpeg build enables GPL, version 3 or nonfree parts; no zip made" >&2
  exit 1
fi

# ---- the tree of the zip -----------------------------------------------------------
stage="$(mktemp -d "${TMPDIR:-/tmp}/asfsave-zip-XXXXXX")"
trap 'rm -rf "$stage"' EXIT
top="$stage/$name"
mkdir -p "$top/bin" "$top/lib" "$top/include" "$top/licenses"
cp "$dll" "$top/bin/"
cp "$import_lib" "$top/lib/"
cp "$root/src/asfsave.def" "$top/lib/"
# An import library from the .def as well, the way other toolchains name it.
dlltool="$(command -v i686-w64-mingw32-dlltool || true)"
if [ -n "$dlltool" ]; then
  "$dlltool" -m i386 -d "$root/src/asfsave.def" -D asfsave.dll -l "$top/lib/asfsave.lib"
fi
cp "$root/include/asfsave.h" "$top/include/"
# Windows line ends for the text a Windows user opens first.
sed -e "s/@VERSION@/${version:-unknown}/" -e 's/$/\r/' "$root/packaging/windows/README.txt" >"$top/README.txt"
cp "$root/LICENSE" "$top/LICENSE.txt"
cp "$root/THIRD-PARTY.md" "$top/THIRD-PARTY.md"
if [ -f "$ffmpeg_prefix/ffmpeg-source.txt" ]; then
  # The build machine's own paths are of no use to the reader.
  grep -v -- '--prefix=' "$ffmpeg_prefix/ffmpeg-source.txt" >"$top/FFMPEG-SOURCE.txt"
else
  # A prefix from before the build script kept its note: the version at least.
  sed -n 's/.*FFMPEG_VERSION "\(.*\)".*/FFmpeg \1/p' "$ffmpeg_prefix/include/libavutil/ffversion.h" \
    >"$top/FFMPEG-SOURCE.txt"
fi
for notice in gcc-mingw-w64-base:gcc-runtime mingw-w64-i686-dev:mingw-w64; do
  package="${notice%%:*}"
  if [ -f "/usr/share/doc/$package/copyright" ]; then
    cp "/usr/share/doc/$package/copyright" "$top/licenses/${notice##*:}.txt"
  else
    echo "make-win32-zip: /usr/share/doc/$package/copyright missing (the compiler's licence notices)" >&2
    exit 1
  fi
done

mkdir -p "$(dirname "$out")"
out="$(cd "$(dirname "$out")" && pwd)/$(basename "$out")"
rm -f "$out"
(cd "$stage" && cmake -E tar cf "$out" --format=zip "$name")
echo "make-win32-zip: $out"
