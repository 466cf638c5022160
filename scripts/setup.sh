#!/usr/bin/env bash
# Installs everything asfsave needs to build and test on a fresh Debian machine.
# Safe to run again: apt skips what is already there.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
  exec sudo -E bash "$0" "$@"
fi
export DEBIAN_FRONTEND=noninteractive

packages=(
  # build
  cmake g++ make pkg-config clang libgtest-dev libgmock-dev libbenchmark-dev
  # codecs and conversion
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  # the asfsave tool's inputs (libavformat, and libavdevice's cameras, screens,
  # sound servers and generated sources), and its tests (python3)
  libavformat-dev libavdevice-dev python3
  # 32-bit Windows build and its test host
  mingw-w64 g++-mingw-w64-i686-posix
  # the assembler of the codec libraries' SIMD paths in the Windows build
  nasm
  # independent readers the tests check files with
  ffmpeg gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-libav gstreamer1.0-plugins-base-apps mediainfo
  libimage-exiftool-perl
  # players and a tag reader (VLC's command line with its base plugins, which
  # hold the ASF demuxer, the decoders, the Lua interface and the dummy outputs)
  vlc-bin vlc-plugin-base mplayer python3-mutagen
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  apt-get update
elif [ ! -d /var/lib/apt/lists ] || [ -z "$(ls -A /var/lib/apt/lists 2>/dev/null | grep -v lock)" ]; then
  apt-get update
fi

missing=()
for p in "${packages[@]}" wine wine32:i386; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
echo "setup: all dependencies present"
