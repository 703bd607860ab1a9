#!/usr/bin/env bash
# The functions a Windows DLL exports are those the header declares with
# QUODREL_API, every one of them and no other symbol.
# Usage: check_dll_exports.sh OBJDUMP DLL HEADER
set -euo pipefail
objdump=$1 dll=$2 header=$3

declared=$(grep -o '^QUODREL_API [^(]*(' "$header" | sed -E 's/.*[ *]([a-z_0-9]+)\($/\1/' | sort)
# objdump -p lists the export name table as "[ordinal] name" lines.
exported=$("$objdump" -p "$dll" |
  sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -nE 's/^\s*\[\s*[0-9]+\]\s+(\S+)$/\1/p' | sort)

if [[ -z $declared ]]; then
  echo "no function declared with QUODREL_API in $header" >&2
  exit 1
fi
if [[ $declared != "$exported" ]]; then
  echo "exports of $dll differ from the functions of $header:" >&2
  diff <(echo "$declared") <(echo "$exported") >&2 || true
  exit 1
fi
echo "$(wc -l <<<"$exported") functions exported, as declared"
