#!/usr/bin/env bash
# Cross-builds the codec libraries the 32-bit Windows DLL links statically:
# libavcodec with only the WMA/WMV encoders, libswscale, libswresample and
# libavutil, for i686 mingw-w64. The source is Debian's ffmpeg source package,
# fetched through a private apt source list so the machine's own sources stay
# untouched.
#
#   scripts/build-ffmpeg-win32.sh [prefix]     (default: build-win32-deps/ffmpeg)
#
# The install is skipped when the prefix already holds a build made with the
# same configuration. Environment: ASFSAVE_JOBS (parallel jobs, default nproc),
# ASFSAVE_FFMPEG_TARBALL (use this source tarball instead of fetching one).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
prefix="${1:-$root/build-win32-deps/ffmpeg}"
mkdir -p "$prefix"
prefix="$(cd "$prefix" && pwd)"
work="$(dirname "$prefix")/ffmpeg-work"
jobs="${ASFSAVE_JOBS:-$(nproc)}"
cross=i686-w64-mingw32

configure_flags=(
  --prefix="$prefix"
  --enable-cross-compile --arch=x86 --cpu=i686 --target-os=mingw32
  --cross-prefix="$cross-" --cc="$cross-gcc-posix" --cxx="$cross-g++-posix"
  --pkg-config=false
  --enable-static --disable-shared
  # Nothing but what the runtime's encoders and converters use.
  --disable-everything --disable-autodetect
  --disable-programs --disable-doc --disable-network
  --disable-avformat --disable-avdevice --disable-avfilter --disable-postproc
  --enable-avcodec --enable-avutil --enable-swscale --enable-swresample
  --enable-encoder=wmav1,wmav2,wmv1,wmv2
  # The writer encodes on several threads at once; codec initialisation relies
  # on the threads layer for its one-time set-up.
  --enable-w32threads
  # No assembler needed on the machine; inline assembly stays on.
  --disable-x86asm
  --disable-debug
)

# The stamp records the configuration a prefix was built with.
stamp="$prefix/.asfsave-build"
wanted="$(printf '%s\n' "${configure_flags[@]}")"

# What the prefix was built from, for the licence notice of the DLL that links
# it (scripts/make-win32-zip.sh): the source package, FFmpeg's version and the
# configuration.
source_note="$prefix/ffmpeg-source.txt"
record_source() {
  local tarball_name="$1" dsc version
  dsc="$(ls "$work"/ffmpeg_*.dsc 2>/dev/null | head -n1 || true)"
  version="$(sed -n 's/.*FFMPEG_VERSION "\(.*\)".*/\1/p' "$prefix/include/libavutil/ffversion.h" 2>/dev/null)"
  {
    echo "FFmpeg $version"
    if [ -n "$dsc" ]; then
      echo "from Debian's source package ffmpeg $(sed -n 's/^Version: //p' "$dsc") ($tarball_name)"
    else
      echo "from $tarball_name"
    fi
    echo "configured with:"
    printf '  %s\n' "${configure_flags[@]}"
  } >"$source_note"
}

if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted" ] && [ -f "$prefix/lib/libavcodec.a" ]; then
  # A prefix built before the note was kept gets it from the fetched source.
  if [ ! -f "$source_note" ] && ls "$work"/ffmpeg_*.orig.tar.* >/dev/null 2>&1; then
    record_source "$(basename "$(ls "$work"/ffmpeg_*.orig.tar.* | head -n1)")"
  fi
  echo "ffmpeg-win32: present in $prefix"
  exit 0
fi

for tool in "$cross-gcc-posix" make; do
  command -v "$tool" >/dev/null || { echo "ffmpeg-win32: $tool missing (run scripts/setup.sh)" >&2; exit 1; }
done

rm -rf "$work"
mkdir -p "$work"

tarball="${ASFSAVE_FFMPEG_TARBALL:-}"
if [ -z "$tarball" ]; then
  # A private apt configuration with deb-src lines for the machine's release.
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")"
  apt_dir="$work/apt"
  mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  cat >"$apt_dir/sources.list" <<EOF
deb-src http://deb.debian.org/debian $codename main
deb-src http://deb.debian.org/debian $codename-updates main
deb-src http://deb.debian.org/debian-security $codename-security main
EOF
  apt_opts=(-o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "APT::Sandbox::User=root")
  echo "ffmpeg-win32: fetching the ffmpeg source package"
  apt-get "${apt_opts[@]}" -qq update >"$work/fetch.log" 2>&1 ||
    { cat "$work/fetch.log" >&2; exit 1; }
  (cd "$work" && apt-get "${apt_opts[@]}" -qq source --download-only ffmpeg) >>"$work/fetch.log" 2>&1 ||
    { cat "$work/fetch.log" >&2; exit 1; }
  tarball="$(ls "$work"/ffmpeg_*.orig.tar.* | head -n1)"
fi

echo "ffmpeg-win32: unpacking $(basename "$tarball")"
mkdir -p "$work/src"
tar -xf "$tarball" -C "$work/src" --strip-components=1

echo "ffmpeg-win32: configuring and building ($jobs jobs)"
log="$work/build.log"
if ! (cd "$work/src" && ./configure "${configure_flags[@]}" && make -j"$jobs" && make install) >"$log" 2>&1; then
  tail -n 40 "$log" >&2
  [ -f "$work/src/ffbuild/config.log" ] && tail -n 20 "$work/src/ffbuild/config.log" >&2
  echo "ffmpeg-win32: build failed (full log: $log)" >&2
  exit 1
fi
printf '%s' "$wanted" >"$stamp"
record_source "$(basename "$tarball")"
rm -rf "$work/src"
echo "ffmpeg-win32: installed into $prefix"
