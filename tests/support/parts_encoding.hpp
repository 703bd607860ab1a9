// An input encoded in parts through the public interface, each part by an
// encoder of its own as threads would, its text joined to the text before
// it: the parts tests and the program's own parts run are checked against
// the text of one encoder with this.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "quodrel/quodrel.hpp"
#include "support/random_bytes.hpp"

namespace quodrel::testing {

// Runs of the lengths around every edge of a cut, between stretches of
// other bytes (lone zeros among them) as long as a line or three.
inline std::vector<std::uint8_t> runs_at_every_edge(std::size_t size, unsigned seed) {
  static constexpr std::size_t lengths[] = {1,  2,  3,  4,   5,   6,   75,  76,  77,  78,  79,
                                            80, 81, 82, 155, 156, 157, 158, 159, 160, 234, 237};
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(lengths) - 1);
  std::uniform_int_distribution<std::size_t> between(1, 170);
  std::uniform_int_distribution<int> value(0, 255);
  std::vector<std::uint8_t> data;
  while (data.size() < size) {
    data.insert(data.end(), lengths[pick(rng)], 0);
    for (std::size_t n = between(rng); n != 0; --n) {
      data.push_back(static_cast<std::uint8_t>(value(rng)));
    }
    data.back() = data.back() == 0 ? 1 : data.back();
  }
  return data;
}

// Long stretches without any cut (random bytes, text) between binaries,
// each some `scale` times a few kilobytes.
inline std::vector<std::uint8_t> binaries_with_stretches_without_cuts(unsigned seed,
                                                                      std::size_t scale = 1) {
  std::vector<std::uint8_t> data = random_bytes(6000 * scale, seed, 25, 8);
  const std::vector<std::uint8_t> plain = random_bytes(9000 * scale, seed + 1);
  data.insert(data.end(), plain.begin(), plain.end());
  const std::vector<std::uint8_t> more = random_bytes(6000 * scale, seed + 2, 30, 100);
  data.insert(data.end(), more.begin(), more.end());
  data.insert(data.end(), 5000 * scale, 'x');
  data.insert(data.end(), more.begin(), more.end());
  return data;
}

struct parts_outcome {
  std::string text;
  std::int64_t in = 0;
  std::int64_t out = 0;
  std::size_t parts = 0;
  std::vector<std::size_t> open_lines;  // the open line each later part joined
  std::string fault;  // a call that made no progress
};

// The whole text of `part` from `e`, in calls of `room` bytes; ended as a
// part or, for the last, finished.
inline std::string encode_part(quodrel::encoder& e, std::span<const std::uint8_t> part,
                               std::size_t room, bool last, std::string& fault) {
  std::string text;
  std::vector<char> out(room);
  while (!part.empty()) {
    const encode_step step = e.encode(part, out);
    if (step.in_used == 0 && step.written == 0) {
      fault = "encode made no progress";
      return text;
    }
    text.append(out.data(), step.written);
    part = part.subspan(step.in_used);
  }
  while (!e.finished()) {
    const std::size_t written = last ? e.finish(out) : e.end_part(out);
    if (written == 0 && !e.finished()) {
      fault = "the end made no progress";
      return text;
    }
    text.append(out.data(), written);
  }
  return text;
}

// Appends a later part's `part_text` to `text`, joined in calls of
// `join_room` bytes after an open line of `open_line`; returns the open
// line after it.
inline std::size_t join_part(std::string& text, const std::string& part_text,
                             std::size_t open_line, std::size_t join_room, std::string& fault) {
  quodrel::part_join join(open_line);
  std::vector<char> out(join_room);
  std::size_t used = 0;
  while (!join.joined() && used != part_text.size()) {
    const encode_step step =
        join.join(std::span<const char>(part_text).subspan(used), std::span<char>(out));
    if (step.in_used == 0 && step.written == 0 && !join.joined()) {
      fault = "the join made no progress";
      return 0;
    }
    text.append(out.data(), step.written);
    used += step.in_used;
  }
  // The rest as it is, passed in pieces of the join's room.
  for (; join.joined() && used != part_text.size();) {
    const std::size_t piece = std::min(join_room, part_text.size() - used);
    join.pass(std::span<const char>(part_text).subspan(used, piece));
    text.append(part_text, used, piece);
    used += piece;
  }
  return join.open_line();
}

// Encodes `data` in parts: each part from the cut the last one ended at to
// the last cut in the `stretch` bytes after it (in as many stretches as it
// takes to find one; none: the part is the rest), encoded in calls of
// `room` bytes and joined in calls of `join_room`.
inline parts_outcome encode_in_parts(std::span<const std::uint8_t> data, const std::string& name,
                                     std::size_t stretch, std::size_t room,
                                     std::size_t join_room) {
  parts_outcome result;
  std::size_t start = 0;
  std::size_t open_line = 0;
  for (bool last = false; !last && result.fault.empty();) {
    std::size_t cut = 0;
    for (std::size_t look = stretch;; look += stretch) {
      const std::size_t seen = std::min(look, data.size() - start);
      cut = quodrel::encoder::part_cut(data.subspan(start, seen));
      if (cut != 0 || start + seen == data.size()) {
        break;
      }
    }
    last = cut == 0;
    const std::span<const std::uint8_t> part =
        last ? data.subspan(start) : data.subspan(start, cut);
    std::optional<quodrel::encoder> e;
    if (result.parts == 0) {
      e.emplace(name);
    } else {
      e.emplace(quodrel::encoder::later_part);
    }
    const std::string part_text = encode_part(*e, part, room, last, result.fault);
    result.in += e->in();
    if (result.parts == 0) {
      result.text = part_text;
      open_line = part_text.size() - (part_text.rfind('\n') + 1);
    } else {
      result.open_lines.push_back(open_line);
      open_line = join_part(result.text, part_text, open_line, join_room, result.fault);
    }
    ++result.parts;
    start += part.size();
  }
  quodrel::part_join end(open_line);
  std::array<char, quodrel::part_join::min_out> line_end{};
  result.text.append(line_end.data(), end.end_text(line_end));
  result.out = static_cast<std::int64_t>(result.text.size() - (name.size() + 2));
  return result;
}

}  // namespace quodrel::testing
