#!/usr/bin/env bash
# Writes the seed corpora of the fuzz targets. For the encoder, the low three
# bits of a file's first byte say how many read sizes follow it (0:
# whole-block reads); the rest of the file is the data. For the decoder, the
# first byte is the read size and the rest is text. The seeds sit at the edges of the format:
# no data, zero runs around the longest item, every byte value, lines that
# end exactly at the limit, and reads that split blocks and items.
set -euo pipefail
export LC_ALL=C
corpora="$(dirname "$0")/corpus"
dir="$corpora/encoder"
rm -rf "$dir"
mkdir -p "$dir"

# seed NAME PREFIX: the file is the PREFIX bytes (printf escapes) then stdin.
seed() { { printf "$2"; cat; } >"$dir/$1"; }
zeros() { head -c "$1" /dev/zero; }
repeat_byte() { zeros "$1" | tr '\0' "$2"; }
all_bytes() { awk 'BEGIN { for (i = 0; i < 256; i++) printf "%c", i }'; }
# Bytes with zero runs of many lengths among them, the same on every machine.
mixed() { awk -v n="$1" 'BEGIN { for (i = 0; i < n; i++) printf "%c", (i % 97 < 40) ? 0 : (i * 37) % 256 }'; }

printf '' >"$dir/empty"
zeros 0 | seed whole_reads_no_data '\000'
zeros 1 | seed one_zero '\000'
zeros 77 | seed zeros_77 '\000'
zeros 78 | seed zeros_78 '\000'
zeros 79 | seed zeros_79 '\000'
zeros 6240 | seed zeros_many_lines_reads_of_7 '\001\007'
all_bytes | seed all_byte_values '\000'
all_bytes | seed all_byte_values_one_at_a_time '\001\001'
repeat_byte 56 'A' | seed line_at_limit_with_tail '\000'
repeat_byte 57 'A' | seed line_at_limit_then_tail '\000'
{ repeat_byte 54 'A'; printf '\000\000A'; } | seed run_ends_line '\000'
mixed 1500 | seed blocks_split_250_7_1 '\003\372\007\001'

# The decoder's seeds: whole texts, the channel damage it tolerates, and the
# faults it rejects.
dir="$corpora/decoder"
rm -rf "$dir"
mkdir -p "$dir"
printf '' >"$dir/nothing"
printf '\000IN\r\n' >"$dir/header_only"
printf '\000IN\r\n~2\r\n' >"$dir/empty_file"
printf '\000IN\r\n@D93A000\r\n' >"$dir/abcd"
printf '\003IN\n@D93~2  \t\n\032' >"$dir/lf_blanks_end_mark"
printf '\000../../etc/x\r\n~~~2\r\n' >"$dir/header_path"
printf '\007IN\r\n0440\r' >"$dir/lone_cr"
{ printf '\001IN\r\n'; repeat_byte 300 'A'; } >"$dir/long_line_no_line_end"

# Texts long enough for the decoder kernels' windows: full lines of groups,
# lines with runs, LF line ends, and a fault after many good lines.
full_lines() { for _ in $(seq "$1"); do repeat_byte 76 "$2"; printf '\r\n'; done; }
{ printf '\000IN\r\n'; full_lines 8 '@'; printf '~2\r\n'; } >"$dir/kernel_full_lines"
{ printf '\000IN\r\n'; for i in $(seq 2 7); do printf '@D93~%s0440~~@D93A000' "$i"; repeat_byte 44 'o'; printf '\r\n'; done; } >"$dir/kernel_runs_among_groups"
{ printf '\201IN\n'; full_lines 4 'Q' | tr -d '\r'; printf '~~~2\n'; } >"$dir/kernel_lf_lines_spans_of_129"
{ printf '\000IN\r\n'; full_lines 5 'A'; repeat_byte 40 'A'; printf 'AAp0\r\n'; full_lines 2 'A'; } >"$dir/kernel_fault_after_lines"
