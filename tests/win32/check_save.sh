#!/usr/bin/env bash
# Checks the file that the Windows host saved through the DLL with ffprobe and
# exiftool from the Linux side: two streams (WMV video, WMA audio) of the
# expected picture size, the frame count the host delivered, about two seconds,
# a clean decode, and the aspect ratio the host passed to SaveAsfStart21.
#   check_save.sh FILE      (FILE.expect written by the host)
set -euo pipefail
file="$1"
[ -s "$file" ] || { echo "FAIL: $file missing or empty"; exit 1; }
# shellcheck disable=SC1090
. "$file.expect"
status=0
fail() { echo "FAIL: $*"; status=1; }

streams="$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of csv=p=0 "$file" | tr "\n" " ")"
echo "$streams" | grep -q 'wmv[12]' || fail "no WMV video stream: $streams"
echo "$streams" | grep -q 'wmav[12]' || fail "no WMA audio stream: $streams"
echo "$streams" | grep -q "$width,$height" || fail "picture is not ${width}x${height}: $streams"

counted="$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
  -of csv=p=0 "$file" | tr -d ' ,')"
[ "$counted" = "$frames" ] || fail "$counted frames decoded, $frames delivered"

duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")"
awk -v d="$duration" -v s="$seconds" 'BEGIN { exit !(d > s - 0.3 && d < s + 0.5) }' ||
  fail "duration $duration, expected about $seconds s"

# ffmpeg decodes the whole file without an error.
errors="$(ffmpeg -v error -i "$file" -f null - 2>&1 | head -n 5)"
[ -z "$errors" ] || fail "decoding reports: $errors"

# The display ratio X:Y is stored as the pixel aspect ratio
# (X * picture height) : (Y * picture width).
if command -v exiftool >/dev/null; then
  ratio="$(exiftool -s3 -AspectRatioX -AspectRatioY "$file" | tr '\n' ' ')"
  wanted="$((ratioX * height)) $((ratioY * width)) "
  [ "$ratio" = "$wanted" ] || fail "aspect ratio read by exiftool: '$ratio', expected '$wanted'"
fi

[ $status -eq 0 ] && echo "saved through the DLL: $streams; $counted frames; $duration s; decodes cleanly"
exit $status
