#!/usr/bin/env bash
# Installs everything asfsave needs to build and test on a fresh Debian machine.
# Safe to run again: apt skips what is already there.
#   bash scripts/setup.sh          the build, every test and the Windows build
#   bash scripts/setup.sh --demo   only what scripts/demo.sh needs: the native
#                                  build of the library, the demo and the tool
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive

demo=0
case "${1:-}" in
  "") ;;
  --demo) demo=1 ;;
  *) echo "usage: setup.sh [--demo]" >&2; exit 2 ;;
esac

# The native build; configuring the tree also looks for the test and
# benchmark frameworks and for Python (the tool's tests).
build_packages=(
  cmake g++ make pkg-config libgtest-dev libgmock-dev libbenchmark-dev python3
  # codecs and conversion
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # the asfsave tool's inputs (libavformat, and libavdevice's cameras, screens,
  # sound servers and generated sources)
  libavformat-dev libavdevice-dev
)
test_packages=(
  clang
  # the host that includes X11's type header beside the library's
  x11proto-dev
  # 32-bit Windows build and its test host
  mingw-w64 g++-mingw-w64-i686-posix
  # the assembler of the codec libraries' SIMD paths in the Windows build
  nasm
  # independent readers the tests check files with
  ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-plugins-base-apps mediainfo
  libimage-exiftool-perl
  # the manual page's check in the install test
  groff-base
  # players and a tag reader (VLC's command line with its base plugins, which
  # hold the ASF demuxer, the decoders, the Lua interface and the dummy outputs)
  vlc-bin vlc-plugin-base mplayer python3-mutagen
)

packages=("${build_packages[@]}")
if [ $demo = 0 ]; then
  packages+=("${test_packages[@]}" wine wine32:i386)
  # Wine's 32-bit half comes from the i386 architecture.
  if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt-get update
  fi
fi
if [ ! -d /var/lib/apt/lists ] || [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v lock)" ]; then
  apt-get update
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
echo "setup: all dependencies present$([ $demo = 1 ] && echo " for the demo")"
