#!/usr/bin/env bash
# The library's own code in the DLL (its static libraries and the entry
# object) does its floating point in SSE2 registers: no x87 arithmetic or
# comparison, whose results follow the precision of the host's control word.
# Loads, stores and integer conversions stay allowed: they round the same
# under every precision, the calling convention returns a double in st(0), and
# the compiler converts 64-bit integers through the x87 registers.
#   check_fpmath.sh OBJDUMP ARCHIVE-OR-OBJECT...
set -euo pipefail
objdump="$1"
shift

status=0
objects=0
for file in "$@"; do
  [ -s "$file" ] || { echo "FAIL: $file missing"; status=1; continue; }
  dump="$("$objdump" -d --no-show-raw-insn "$file")"
  objects=$((objects + $(grep -c 'file format' <<<"$dump" || true)))
  # Lines "  5f7:\tfaddl  0x1d8(%ebx)"; the function name from "<name>:" lines.
  found="$(awk '
    /^[0-9a-f]+ <.*>:$/ { function_name = $2 }
    /file format/ { object = $1 }
    $1 ~ /^[0-9a-f]+:$/ && $2 ~ /^fi?(add|sub|mul|div|com|ucom|sqrt|rndint|prem|scale|tst|sin|cos|ptan|patan|yl2x|2xm1)/ {
      print object " " function_name " " $2
    }' <<<"$dump" | sort | uniq -c)"
  if [ -n "$found" ]; then
    echo "FAIL: x87 floating point in $file (count, object, function, instruction):"
    # Function names demangled where the tool is there.
    if command -v c++filt >/dev/null; then found="$(c++filt -_ <<<"$found")"; fi
    printf '%s\n' "$found" | head -n 20
    status=1
  fi
done
[ $status -eq 0 ] && echo "no x87 arithmetic in the library's code ($objects objects, $# files)"
exit $status
