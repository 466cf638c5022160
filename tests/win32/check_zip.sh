#!/usr/bin/env bash
# Makes the Windows zip, unpacks it and prepares two hosts that use it: the
# Wine test host beside the zip's DLL (it loads asfsave.dll at run time), and
# the example host compiled against the zip's header and linked with each of
# its import libraries. The Wine tests then run them from the unpacked tree.
#   check_zip.sh SOURCE_DIR BUILD_DIR C_COMPILER
set -uo pipefail
source="$1" build="$2" cc="$3"
unpacked="$build/zip-check"
rm -rf "$unpacked"
mkdir -p "$unpacked"
zip="$build/zip-check.zip"
bash "$source/scripts/make-win32-zip.sh" "$build" "$zip" || exit 1
cmake -E chdir "$unpacked" cmake -E tar xf "$zip" || { echo "FAIL: the zip does not unpack"; exit 1; }
top="$(ls -d "$unpacked"/asfsave-*-win32)"
status=0
for f in bin/asfsave.dll include/asfsave.h lib/asfsave.def lib/libasfsave.dll.a lib/asfsave.lib README.txt \
         LICENSE.txt THIRD-PARTY.md FFMPEG-SOURCE.txt licenses/gcc-runtime.txt licenses/mingw-w64.txt; do
  [ -s "$top/$f" ] || { echo "FAIL: $f missing from the zip"; status=1; }
done
grep -q '^FFmpeg [0-9]' "$top/FFMPEG-SOURCE.txt" || { echo "FAIL: FFMPEG-SOURCE.txt names no FFmpeg version"; status=1; }
cmp -s "$top/bin/asfsave.dll" "$build/asfsave.dll" || { echo "FAIL: the zip's DLL is not the built one"; status=1; }
# The hosts run from the zip's bin folder, so Windows finds the zip's DLL.
cp "$build/asfsave_wine_host.exe" "$top/bin/" || status=1
for lib in libasfsave.dll.a asfsave.lib; do
  exe="$top/bin/save_clip-${lib%%.*}.exe"
  if ! "$cc" -std=c11 -O2 -I"$top/include" -o "$exe" "$source/examples/save_clip.c" "$top/lib/$lib" -lole32 \
       -static; then
    echo "FAIL: the example host does not link with the zip's $lib"
    status=1
  fi
done
[ $status -eq 0 ] && echo "zip: $(basename "$top") unpacked; hosts ready in $top/bin"
# A fixed name for the tests that run the hosts.
ln -sfn "$top" "$unpacked/current"
exit $status
