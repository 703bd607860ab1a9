// The sizes and thresholds the file layer chooses, each with its reason in
// one line; the figures that chose them stand in the table "Tuning
// constants" of docs/performance.md.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quodrel::platform {

// A read's system call costs little against copying the bytes; the run
// reads its input itself, as a reader thread cost more than it saved.
inline constexpr std::size_t read_chunk_size = std::size_t{128} << 10;
// Smaller chunks were slower: the run wrote into lines the writer had just read.
inline constexpr std::size_t write_chunk_size = std::size_t{768} << 10;
// The chunks of the ring the run and the writer pass round: 3 MiB.
inline constexpr std::size_t write_chunk_count = 4;
// The most chunks a ring holds: the writer's is the only one.
inline constexpr std::size_t most_ring_chunks = write_chunk_count;
// What the run gathers before it writes a chunk itself, while in the cache.
inline constexpr std::size_t direct_chunk_size = std::size_t{256} << 10;
// Below this much output a writer thread never paid.
inline constexpr std::uint64_t write_behind_after = std::uint64_t{16} << 20;
// The smallest input whose output an early writer won in every run.
inline constexpr std::uint64_t large_input_size = std::uint64_t{16} << 20;
// Where the writer of an input known to be large starts.
inline constexpr std::uint64_t large_input_write_behind_after = std::uint64_t{1} << 20;
// Aligned buffers spare the system a slower copy.
inline constexpr std::size_t page_alignment = 4096;
// A reservation and its giving back pay only from about this much output.
inline constexpr std::uint64_t reserve_after = std::uint64_t{2} << 20;
// Disk space taken this far ahead: larger was no faster, and it bounds
// what a file holds past its end while it is written.
inline constexpr std::uint64_t reservation_size = std::uint64_t{8} << 20;
// One seat a thread that takes turns: the encoder's threads, the most.
inline constexpr std::size_t turn_seats = 4;
// A helper only loops and calls the system.
inline constexpr std::size_t helper_stack_size = std::size_t{256} << 10;

}  // namespace quodrel::platform
