// A text decoded in parts through the public interface, each part by a
// decoder of its own as threads would, and compared with the text decoded
// whole: the parts tests and the decoder fuzz target share this.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quodrel/quodrel.hpp"

namespace quodrel::testing {

struct decode_outcome {
  std::vector<std::uint8_t> data;
  std::int64_t bad_line = 0;
  std::int64_t in = 0;
  std::int64_t out = 0;
  std::size_t parts = 0;
};

// Stands for a bad line where a call made no progress.
constexpr std::int64_t no_progress = -1;

// Decodes all of `text` with `d` into `room`, appending to `into`; the bad
// line, 0, or no_progress.
inline std::int64_t decode_all(quodrel::decoder& d, std::string_view text,
                               std::span<std::uint8_t> room, std::vector<std::uint8_t>& into) {
  while (!text.empty()) {
    const decode_step step = d.decode(text, room);
    into.insert(into.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(step.written));
    if (step.bad_line != 0) {
      return step.bad_line;
    }
    if (step.text_used == 0 && step.written == 0) {
      return no_progress;
    }
    text.remove_prefix(step.text_used);
  }
  return 0;
}

// Ends `d`'s text (`last`) or its part with as many calls as `room` takes,
// appending to `into`; the bad line, 0, or no_progress.
inline std::int64_t end_all(quodrel::decoder& d, bool last, std::span<std::uint8_t> room,
                            std::vector<std::uint8_t>& into) {
  std::int64_t bad_line = 0;
  while (!d.finished()) {
    const decode_step end = last ? d.finish(room) : d.end_part(room);
    into.insert(into.end(), room.begin(), room.begin() + static_cast<std::ptrdiff_t>(end.written));
    bad_line = end.bad_line;
    if (end.written == 0 && !d.finished()) {
      return no_progress;
    }
  }
  return bad_line;
}

inline decode_outcome decode_whole(std::string_view text, std::size_t room_size) {
  std::vector<std::uint8_t> room(room_size);
  quodrel::decoder d;
  decode_outcome result;
  result.parts = 1;
  result.bad_line = decode_all(d, text, room, result.data);
  if (result.bad_line == 0) {
    result.bad_line = end_all(d, true, room, result.data);
  }
  result.in = d.in();
  result.out = d.out();
  return result;
}

// Decodes `text` in parts as unquodrel's threads do: each part is cut where
// part_cut() finds a place in the `stretch` characters from where the part
// before ended, once that many are there, whether or not more follow; a
// stretch with no such place goes with the rest of the text as one part.
// The parts are decoded one after another here, each by a decoder of its
// own, and their results joined.
inline decode_outcome decode_in_parts(std::string_view text, std::size_t stretch,
                                      std::size_t room_size) {
  std::vector<std::uint8_t> room(room_size);
  decode_outcome result;
  std::int64_t lines_before = 0;
  for (std::string_view rest = text;; ++result.parts) {
    std::size_t part_size = rest.size();
    if (rest.size() >= stretch) {
      const std::size_t cut = quodrel::decoder::part_cut(rest.substr(0, stretch));
      part_size = cut == 0 ? rest.size() : cut;
    }
    const bool last = part_size == rest.size();
    std::optional<quodrel::decoder> d;
    if (result.parts == 0) {
      d.emplace();
    } else {
      d.emplace(quodrel::decoder::later_part);
    }
    std::int64_t bad_line = decode_all(*d, rest.substr(0, part_size), room, result.data);
    if (bad_line == 0) {
      bad_line = end_all(*d, last, room, result.data);
    }
    result.in += d->in();
    result.out += d->out();
    if (bad_line != 0) {
      result.bad_line = lines_before + bad_line;
      ++result.parts;
      return result;
    }
    lines_before += d->lines();
    if (last) {
      ++result.parts;
      return result;
    }
    rest.remove_prefix(part_size);
  }
}

// Empty when the parts give what the whole gives; else how they differ.
// Counts of a rejected text are left out: where the whole stops taking text
// differs from where the parts after the bad one did.
inline std::string compare_parts_with_whole(std::string_view text, std::size_t stretch,
                                            std::size_t room_size = std::size_t{4} << 10) {
  const decode_outcome whole = decode_whole(text, room_size);
  const decode_outcome parts = decode_in_parts(text, stretch, room_size);
  if (parts.bad_line != whole.bad_line) {
    return "bad line " + std::to_string(parts.bad_line) + " instead of " +
           std::to_string(whole.bad_line) + " in " + std::to_string(parts.parts) + " parts";
  }
  if (whole.bad_line != 0) {
    return {};
  }
  if (parts.data != whole.data) {
    return std::to_string(parts.data.size()) + " bytes instead of " +
           std::to_string(whole.data.size()) + " in " + std::to_string(parts.parts) + " parts";
  }
  if (parts.in != whole.in || parts.out != whole.out) {
    return "counted " + std::to_string(parts.in) + " in, " + std::to_string(parts.out) + " out";
  }
  return {};
}

}  // namespace quodrel::testing
