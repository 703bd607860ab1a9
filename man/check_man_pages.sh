#!/usr/bin/env bash
# Checks each manual page given: groff finds nothing to warn about, man(1)
# renders it, and the rendered text shows the version and, character for
# character, the messages and example lines a reader may copy. The messages
# are also taken from the built programs themselves: every failure a run can
# report is provoked once for each program, and each line it prints, its
# paths and counts written as the page writes them, must stand on every page.
# The pages come from one source, so they differ in their title line only.
# Usage: check_man_pages.sh VERSION BINDIR PAGE...
set -uo pipefail

version=$1
bin=$(cd "$2" && pwd) || exit 1
shift 2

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
  local program
  for program in quodrel unquodrel; do
    printf '%s\n' "usage: $program inputfile outputfile"
  done
  printf '%s\n' \
    "quodrel $version" \
    '?Error opening file "inputfile"' \
    '?error opening file "outputfile"' \
    '?Error reading file "inputfile"' \
    '?error writing file "outputfile"' \
    '?error writing report' \
    '$ cat prog.bin | quodrel - - | unquodrel - - > copy.bin' \
    'Done, in: N, out: N, efficiency: N.NN%' \
    '$ yes | head -c 600 > lines.txt' \
    'Done, in: 600, out: 824, efficiency: 72.82%' \
    '?Bad line N in file "inputfile"' \
    'Done, in: N, out: N' \
    "\$ printf 'ABC.BIN\\r\\n@D9#\\r\\n' > bad.qdl"
}

# provoke NAME STATUS COMMAND...: runs a program in the runs' directory and
# prints what it wrote to standard output and standard error but empty
# lines. The run must end with STATUS, as the page's EXIT STATUS says, and
# print something.
provoke() {
  local name=$1 status=$2
  shift 2
  local printed
  printed=$(cd "$work/runs" && "$@" 2>&1)
  local ended=$?
  ((ended == status)) || fail "$name ended with $ended, not $status"
  printed=$(grep -v '^$' <<<"$printed")
  [[ -n $printed ]] || fail "$name printed nothing"
  printf '%s\n' "$printed"
}

# The lines the programs print on each failure and on success, with the
# paths named as the page names them and every count as N.
program_lines() {
  mkdir -p "$work/runs"
  printf 'A\r\n@D80\r\n' >"$work/runs/text.qdl"
  printf 'A\r\n@D9#\r\n' >"$work/runs/bad.qdl"
  local program run failed=1 whole=0
  for program in quodrel unquodrel; do
    run=$bin/$program
    if [[ ! -x $run ]]; then
      fail "$run is not built"
      continue
    fi
    provoke "$program with no arguments" $failed "$run"
    provoke "$program on a missing input" $failed "$run" missing.bin out
    provoke "$program into a missing directory" $failed "$run" text.qdl no-such-directory/out
    provoke "$program on an input that fails to read" $failed "$run" /proc/self/mem out
    provoke "$program into a full device" $failed "$run" text.qdl /dev/full
    provoke "$program with its report into a full device" $failed \
      sh -c '"$0" text.qdl out 2>&1 >/dev/full' "$run"
    provoke "$program on a whole run" $whole "$run" text.qdl out
  done
  provoke "unquodrel on a bad line" $failed "$bin/unquodrel" bad.qdl out
}

page_forms() {
  sed -E -e 's/"(missing\.bin|\/proc\/self\/mem|text\.qdl|bad\.qdl)"/"inputfile"/' \
    -e 's/"(no-such-directory\/out|\/dev\/full)"/"outputfile"/' \
    -e 's/[0-9]+\.[0-9][0-9]%/N.NN%/' -e 's/[0-9]+/N/g'
}

program_lines | page_forms >"$work/program-lines.txt"

first_page=$1
for page in "$@"; do
  program=$(basename "$page" .1)

  if grep -n '@[A-Z_]*@' "$page"; then
    fail "$page: placeholders above were not filled in"
  fi
  grep -q "^\\.TH ${program^^} 1 " "$page" || fail "$page: its title is not ${program^^}"
  if ! diff <(grep -v '^\.TH ' "$first_page") <(grep -v '^\.TH ' "$page") >/dev/null; then
    fail "$page: differs from $first_page in more than its title"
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
  # A rendered line may break a long message; joined, the text has it whole.
  tr -s ' \n' ' ' <"$work/page.txt" >"$work/page.joined"
  while IFS= read -r line; do
    grep -qF -- "$line" "$work/page.txt" || fail "$page: the rendered page lacks: $line"
    grep -qF -- "$line" "$work/strict.txt" ||
      fail "$page: with typographic hyphens and quotes the page lacks: $line"
  done < <(expected_lines)
  while IFS= read -r line; do
    grep -qF -- "$line" "$work/page.joined" || fail "$page: lacks what a program prints: $line"
  done <"$work/program-lines.txt"
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "checked $#: $*, against $(sort -u "$work/program-lines.txt" | wc -l) lines the programs print"
