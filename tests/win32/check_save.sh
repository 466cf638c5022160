#!/usr/bin/env bash
# Checks the files that the Windows host saved through the DLL, with ffprobe,
# ffmpeg and exiftool from the Linux side: two streams (WMV video, WMA audio)
# of the expected picture size, the frame count the host delivered, about two
# seconds, a clean decode, and the aspect ratio attributes exactly when the host
# passed a ratio (SaveAsfStart21).
#   check_save.sh FILE...      (each FILE.expect written by the host)
set -uo pipefail

check_one() (
  file="$1"
  [ -s "$file" ] || { echo "FAIL: $file missing or empty"; exit 1; }
  [ -f "$file.expect" ] || { echo "FAIL: $file.expect missing"; exit 1; }
  ratioX="" ratioY=""
  # shellcheck disable=SC1090
  . "$file.expect"
  status=0
  fail() { echo "FAIL: $file: $*"; status=1; }

  streams="$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of csv=p=0 "$file" |
    tr '\n' ' ')"
  grep -q 'wmv[12],video' <<<"$streams" || fail "no WMV video stream: $streams"
  grep -q 'wmav[12],audio' <<<"$streams" || fail "no WMA audio stream: $streams"
  grep -q "video,$width,$height" <<<"$streams" || fail "picture is not ${width}x${height}: $streams"

  counted="$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
    -of csv=p=0 "$file" | tr -d ' ,')"
  [ "$counted" = "$frames" ] || fail "$counted frames decoded, $frames delivered"

  duration="$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")"
  awk -v d="$duration" -v s="$seconds" 'BEGIN { exit !(d > s - 0.3 && d < s + 0.5) }' ||
    fail "duration $duration, expected about $seconds s"

  errors="$(ffmpeg -nostdin -v error -i "$file" -f null - 2>&1 | head -n 5)"
  [ -z "$errors" ] || fail "decoding reports: $errors"

  # The display ratio X:Y is stored as the pixel aspect ratio
  # (X * picture height) : (Y * picture width); without a ratio there is none.
  if command -v exiftool >/dev/null; then
    ratio="$(exiftool -s3 -AspectRatioX -AspectRatioY "$file" | tr '\n' ' ')"
    wanted=""
    [ -n "$ratioX" ] && wanted="$((ratioX * height)) $((ratioY * width)) "
    [ "$ratio" = "$wanted" ] || fail "aspect ratio read by exiftool: '$ratio', expected '$wanted'"
  fi

  [ $status -eq 0 ] && echo "$file: $streams; $counted frames; $duration s; decodes cleanly"
  exit $status
)

[ $# -gt 0 ] || { echo "usage: check_save.sh FILE..."; exit 2; }
result=0
for f in "$@"; do check_one "$f" || result=1; done
exit $result
