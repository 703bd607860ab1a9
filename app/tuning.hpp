// The sizes and thresholds a run chooses, each with its reason in one line;
// the figures that chose them stand in the table "Tuning constants" of
// docs/performance.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quodrel::app {

// Below this a text's threads and turns cost more than they give.
inline constexpr std::uint64_t parts_after = std::uint64_t{16} << 20;
// A part's text: smaller parts cost more wake-ups at their turns.
inline constexpr std::size_t part_text_size = std::size_t{1} << 20;
// A part's bytes fit unless zero runs dominate; larger was no faster.
inline constexpr std::size_t part_bytes_size = std::size_t{1} << 20;
// A third thread gave no more than noise, and two keep the buffers at 4 MiB.
inline constexpr unsigned most_part_threads = 2;

// Below this an input's encoding threads cost more than they give.
inline constexpr std::uint64_t encode_parts_after = std::uint64_t{16} << 20;
// A part's input: its text fits the part's text buffer whole.
inline constexpr std::size_t encode_part_bytes_size = std::size_t{1} << 20;
// A part's text: the most the library says a part's bytes may become.
inline constexpr std::size_t encode_part_text_size = std::size_t{1536} << 10;
// One thread a processor, up to this: with the output's ring, 13 MiB.
inline constexpr unsigned most_encode_threads = 4;

}  // namespace quodrel::app
