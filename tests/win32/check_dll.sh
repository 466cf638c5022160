#!/usr/bin/env bash
# The DLL's tables as the PE file states them: exactly the 24 exports with
# ordinals 1-24 and undecorated names, and imports of system DLLs only (the
# compiler's runtime is linked in, so nothing else needs to sit beside it).
#   check_dll.sh OBJDUMP asfsave.dll asfsave.def
set -euo pipefail
objdump="$1" dll="$2" def="$3"

dump="$("$objdump" -p "$dll")"
status=0

# The export table lines: "\t[   0] +base[   1]  0x... AsfInit" in binutils 2.40.
actual="$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] +base\[ *\([0-9]*\)\] *[0-9a-fx]* *\([^ ]*\)$/\1 \2/p' | sort -n)"
if [ -z "$actual" ]; then
  # Older binutils print "\t[   0] AsfInit" with the ordinal elsewhere.
  actual="$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *\([0-9]*\)\] *\([^ ]*\)$/\1 \2/p' | awk '{print $1+1, $2}' | sort -n)"
fi
expected="$(sed -n 's/^[[:space:]]*\([A-Za-z0-9_]*\) @\([0-9]*\).*/\2 \1/p' "$def" | sort -n)"
if [ "$actual" != "$expected" ]; then
  echo "FAIL: export table differs from $def"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  status=1
fi
if [ "$(printf '%s\n' "$expected" | wc -l)" -ne 24 ]; then
  echo "FAIL: $def lists $(printf '%s\n' "$expected" | wc -l) exports, not 24"
  status=1
fi
base="$(printf '%s\n' "$dump" | sed -n 's/^Ordinal Base[[:space:]]*\([0-9]*\)/\1/p')"
if [ "$base" != "1" ]; then
  echo "FAIL: ordinal base is '$base', not 1"
  status=1
fi
entries="$(printf '%s\n' "$dump" | grep -cE '^[[:space:]]*\[ *[0-9]+\] \+base\[ *[0-9]+\] +[0-9a-f]+ Export RVA$' || true)"
if [ "$entries" != "24" ]; then
  echo "FAIL: $entries entries in the export address table, not 24"
  status=1
fi

# Imports: system DLLs only.
allowed='^(kernel32|user32|ole32|oleaut32|advapi32|msvcrt|bcrypt|shell32|ws2_32|api-ms-win-[a-z0-9-]*)\.dll$'
imports="$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' | tr 'A-Z' 'a-z' | sort -u)"
for dep in $imports; do
  if ! [[ "$dep" =~ $allowed ]]; then
    echo "FAIL: the DLL needs $dep"
    status=1
  fi
done

if [ $status -eq 0 ]; then
  echo "asfsave.dll: 24 exports, ordinals 1-24, imports: $(echo $imports)"
fi
exit $status
