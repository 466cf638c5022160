#!/bin/bash
# The WMV3 encoder's streams and reconstructions over a fixed set of inputs,
# as one MD5 list: two builds that give the same list code the same bytes.
#
#   bench/wmv3_same_streams.sh WMV3_ENCODE FOLDER OUT.md5
#
# FOLDER holds the quality corpus as bench_wmv3 leaves it (NAME.yuv420p,
# 640x480); the inputs are the first 45 pictures of each content and two
# odd-sized crops, each coded at PQINDEX 1, 4, 9, 20 and 31 with a key
# picture every 1, 15 and 300 pictures (noise not at 1).
set -euo pipefail
encode=$(realpath "$1")
folder=$(realpath "$2")
out=$(realpath -m "$3")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for c in pattern fractal photo cuts texture noise; do
  ffmpeg -v error -y -f rawvideo -pix_fmt yuv420p -s 640x480 -r 30 -i "$folder/$c.yuv420p" -frames:v 45 \
    "$work/$c.y4m"
done
ffmpeg -v error -y -i "$work/photo.y4m" -vf crop=98:70:13:7 -frames:v 30 "$work/photo-small.y4m"
ffmpeg -v error -y -i "$work/cuts.y4m" -vf crop=34:18:200:100 -frames:v 30 "$work/cuts-tiny.y4m"

mkdir "$work/out"
for c in pattern fractal photo cuts texture noise photo-small cuts-tiny; do
  for q in 1 4 9 20 31; do
    for k in 1 15 300; do
      [ "$c" = noise ] && [ "$q" = 1 ] && continue
      echo "$c-q$q-k$k $work/$c.y4m --qp $q --keyint $k"
    done
  done
done | while read -r name input rest; do
  echo "\"$encode\" \"$input\" \"$work/out/$name.rcv\" $rest --recon \"$work/out/$name.yuv\""
done | xargs -P 4 -I{} sh -c '{}'
(cd "$work/out" && md5sum -- * | sort -k2) > "$out"
echo "$(wc -l < "$out") files listed in $out"
