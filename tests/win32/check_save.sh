#!/usr/bin/env bash
# Checks the files that the Windows host saved through the DLL, with ffprobe,
# ffmpeg and exiftool from the Linux side: two streams (WMV video, WMA audio)
# of the expected picture size, the frame count the host delivered, about two
# seconds, a clean decode; the aspect ratio attributes exactly when the save
# wrote them; the content description and stream languages of a custom save.
#   check_save.sh FILE...      (each FILE.expect written by the host)
set -uo pipefail

check_one() (
  file="$1"
  [ -s "$file" ] || { echo "FAIL: $file missing or empty"; exit 1; }
  [ -f "$file.expect" ] || { echo "FAIL: $file.expect missing"; exit 1; }
  aspect="" title="" author="" language=""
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

  # The aspect ratio attributes exactly when the save wrote them, with the
  # values the host computed (the pixel ratio the header stores).
  if command -v exiftool >/dev/null; then
    ratio="$(exiftool -s3 -AspectRatioX -AspectRatioY "$file" | tr '\n' ' ' | sed 's/ $//')"
    [ "$ratio" = "$aspect" ] || fail "aspect ratio read by exiftool: '$ratio', expected '$aspect'"
    if [ -n "$title" ]; then
      got="$(exiftool -s3 -Title -Author "$file" | tr '\n' '|')"
      [ "$got" = "$title|$author|" ] || fail "content description read by exiftool: '$got'"
    fi
  fi
  if [ -n "$language" ]; then
    langs="$(ffprobe -v error -show_entries stream_tags=language -of csv=p=0 "$file" | tr '\n' ' ')"
    [ "$langs" = "$language $language " ] || fail "stream languages '$langs', expected $language on both"
  fi

  [ $status -eq 0 ] && echo "$file: $streams; $counted frames; $duration s; decodes cleanly"
  exit $status
)

[ $# -gt 0 ] || { echo "usage: check_save.sh FILE..."; exit 2; }
result=0
for f in "$@"; do check_one "$f" || result=1; done
exit $result
