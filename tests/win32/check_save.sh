#!/usr/bin/env bash
# Checks the files that the Windows host saved through the DLL, with ffprobe,
# ffmpeg and exiftool from the Linux side: two streams (WMV video of the codec
# the host names, WMA audio) of the expected picture size, the frame count the host delivered, about the
# length it delivered, a clean decode; the aspect ratio attributes exactly
# when the save wrote them; the content description and stream languages of a
# custom save; the video stream's frame time in the header where the host
# names one.
#   check_save.sh FILE...      (each FILE.expect written by the host)
set -uo pipefail

# The little-endian number of N bytes at byte OFFSET of a hex string.
le() {
  local hex="$1" offset=$2 n=$3 value="" i
  for ((i = n - 1; i >= 0; --i)); do value+="${hex:$(((offset + i) * 2)):2}"; done
  [ ${#value} -eq $((n * 2)) ] || { echo -1; return; }
  echo $((16#$value))
}

# AvgTimePerFrame of stream STREAM in the Extended Stream Properties Object,
# read from the header: Header Object, its Header Extension Object, the
# objects inside that. Prints nothing when there is none.
header_frame_time() {
  local file="$1" stream="$2"
  local kHeader=3026b2758e66cf11a6d900aa0062ce6c
  local kHeaderExtension=b503bf5f2ea9cf118ee300c00c205365
  local kExtendedStreamProperties=cba5e61472c632438399a96952065b5a
  local head size hex pos guid objectSize inner innerSize innerEnd
  head="$(od -An -v -tx1 -N 30 "$file" | tr -d ' \n')"
  [ "${head:0:32}" = "$kHeader" ] || return
  size=$(le "$head" 16 8)
  ((size >= 30 && size <= 1048576)) || return
  hex="$(od -An -v -tx1 -N "$size" "$file" | tr -d ' \n')"
  ((${#hex} == size * 2)) || return
  for ((pos = 30; pos + 24 <= size; pos += objectSize)); do
    guid="${hex:$((pos * 2)):32}"
    objectSize=$(le "$hex" $((pos + 16)) 8)
    ((objectSize >= 24 && pos + objectSize <= size)) || return
    if [ "$guid" != "$kHeaderExtension" ] || ((objectSize < 46)); then continue; fi
    innerEnd=$((pos + 46 + $(le "$hex" $((pos + 42)) 4)))
    ((innerEnd <= pos + objectSize)) || return
    for ((inner = pos + 46; inner + 24 <= innerEnd; inner += innerSize)); do
      guid="${hex:$((inner * 2)):32}"
      innerSize=$(le "$hex" $((inner + 16)) 8)
      ((innerSize >= 24 && inner + innerSize <= innerEnd)) || return
      if [ "$guid" = "$kExtendedStreamProperties" ] && ((innerSize >= 84)) &&
        [ "$(le "$hex" $((inner + 72)) 2)" = "$stream" ]; then
        le "$hex" $((inner + 76)) 8
        return
      fi
    done
    return
  done
}

check_one() (
  file="$1"
  [ -s "$file" ] || { echo "FAIL: $file missing or empty"; exit 1; }
  [ -f "$file.expect" ] || { echo "FAIL: $file.expect missing"; exit 1; }
  aspect="" title="" author="" language="" frame_time="" video=""
  # shellcheck disable=SC1090
  . "$file.expect"
  status=0
  fail() { echo "FAIL: $file: $*"; status=1; }

  streams="$(ffprobe -v error -show_entries stream=codec_type,codec_name,width,height -of csv=p=0 "$file" |
    tr '\n' ' ')"
  [ -n "$video" ] || fail "$file.expect names no video codec"
  grep -q "$video,video" <<<"$streams" || fail "no $video video stream: $streams"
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

  # A custom save's video (stream 2) declares the frame time of the integer
  # frame rate its description asks for.
  declared=""
  if [ -n "$frame_time" ]; then
    declared="$(header_frame_time "$file" 2)"
    [ "$declared" = "$frame_time" ] ||
      fail "video frame time in the Extended Stream Properties '$declared', expected $frame_time"
    declared="; frame time $declared"
  fi

  [ $status -eq 0 ] && echo "$file: $streams; $counted frames; $duration s; decodes cleanly$declared"
  exit $status
)

[ $# -gt 0 ] || { echo "usage: check_save.sh FILE..."; exit 2; }
result=0
for f in "$@"; do check_one "$f" || result=1; done
exit $result
