#!/usr/bin/env bash
# Checks each manual page given: groff finds nothing to warn about, man(1)
# renders it, and the rendered text shows the version and, character for
# character, the messages and example lines a reader may copy.
# Usage: check_man_pages.sh VERSION PAGE...
set -uo pipefail

version=$1
shift

for tool in groff man; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIPPED: $tool not found (Debian packages groff-base, man-db)"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# Lines each page must show as they are typed or printed.
expected_lines() {
  local program=$1
  printf '%s\n' \
    "quodrel $version" \
    "usage: $program inputfile outputfile" \
    '?Error opening file "inputfile"' \
    '?error opening file "outputfile"' \
    '?Error reading file "inputfile"' \
    '?error writing file "outputfile"' \
    '?error writing report' \
    '$ cat prog.bin | quodrel - - | unquodrel - - > copy.bin'
  case $program in
    quodrel)
      printf '%s\n' \
        'Done, in: N, out: N, efficiency: N.NN%' \
        '$ yes | head -c 600 > lines.txt' \
        'Done, in: 600, out: 824, efficiency: 72.82%'
      ;;
    unquodrel)
      printf '%s\n' \
        '?Bad line N in file "inputfile"' \
        'Done, in: N, out: N' \
        "\$ printf 'ABC.BIN\\r\\n@D9#\\r\\n' > bad.qdl"
      ;;
  esac
}

for page in "$@"; do
  program=$(basename "$page" .1)

  if grep -n '@[A-Z_]*@' "$page"; then
    fail "$page: placeholders above were not filled in"
  fi
  if ! groff -ww -z -man "$page" 2>"$work/groff.err"; then
    fail "$page: groff exited with an error"
  fi
  if [[ -s $work/groff.err ]]; then
    fail "$page: groff warns:"
    cat "$work/groff.err"
  fi

  if ! LC_ALL=C.UTF-8 MANWIDTH=80 MANROFFOPT=-ww man -l "$page" >"$work/page.txt" 2>"$work/man.err"; then
    fail "$page: man -l exited with an error"
  fi
  if [[ -s $work/man.err ]]; then
    fail "$page: man -l warns:"
    cat "$work/man.err"
  fi
  for section in NAME SYNOPSIS DESCRIPTION OUTPUT DIAGNOSTICS 'EXIT STATUS' EXAMPLES BUGS; do
    grep -qx "$section" "$work/page.txt" || fail "$page: no section $section"
  done
  # groff 1.22's man macros print a bare - ' or ` as ASCII on a UTF-8
  # terminal; other formatters and devices make them a hyphen and curved
  # quotes, which break a copied command. A rendering that keeps them
  # typographic shows where an escape is missing. The title macro sets the
  # ASCII mapping, so the override follows it.
  sed '/^\.TH /a .char - \\[hy]\n.char \x27 \\[cq]\n.char ` \\[oq]' "$page" |
    groff -man -Tutf8 -P-cbou -rLL=80n >"$work/strict.txt" 2>/dev/null
  while IFS= read -r line; do
    grep -qF -- "$line" "$work/page.txt" || fail "$page: the rendered page lacks: $line"
    grep -qF -- "$line" "$work/strict.txt" ||
      fail "$page: with typographic hyphens and quotes the page lacks: $line"
  done < <(expected_lines "$program")
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "checked $#: $*"
