// A run of either program in-process, through system calls the test
// chooses, and the inputs such runs share: the failed-run tests and the
// fault sweep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "app/decode_file.hpp"
#include "app/encode_file.hpp"
#include "platform/files.hpp"
#include "support/failing_calls.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {

struct run_outcome {
  int status;
  captured_console console;
};

// Both programs meet the same file layer: quodrel on bytes, unquodrel on
// their text.
enum class run_program { quodrel, unquodrel };

inline const char* program_name(run_program program) {
  return program == run_program::quodrel ? "quodrel" : "unquodrel";
}

// Runs `program` from `in` to `out`; quodrel encodes a large input as `how`
// says.
inline run_outcome run_between(platform::system_calls& calls, const std::string& in,
                               const std::string& out, run_program program,
                               app::large_inputs how = app::large_inputs::one_thread) {
  const bool encodes = program == run_program::quodrel;
  const std::vector<const char*> args{program_name(program), in.c_str(), out.c_str()};
  run_outcome outcome{0, {}};
  outcome.status = encodes ? app::run_quodrel(args, calls, outcome.console, how)
                           : app::run_unquodrel(args, calls, outcome.console);
  return outcome;
}

// Runs `program` from `dir`/in to `dir`/out.
inline run_outcome run_with(platform::system_calls& calls, const temp_dir& dir,
                            run_program program = run_program::quodrel,
                            app::large_inputs how = app::large_inputs::one_thread) {
  return run_between(calls, dir / "in", dir / "out", program, how);
}

// The file layer reads and writes in large chunks: small caps make a run of a
// few thousand bytes take many reads and writes, each a point that can fail.
constexpr std::size_t small_read = 512;
constexpr std::size_t small_write = 600;

// unquodrel's pieces: its input and output blocks are larger.
constexpr std::size_t decoder_chunk = 64 * 1024;

inline failing_calls capped_calls(std::size_t read_size, std::size_t write_size) {
  failing_calls calls;
  calls.read_size = read_size;
  calls.write_size = write_size;
  return calls;
}

inline failing_calls small_chunks() { return capped_calls(small_read, small_write); }

// 64-bit FNV-1a of a whole file: the input must be the same after every run.
inline std::uint64_t checksum(const std::string& path) {
  constexpr std::uint64_t fnv_offset = 14695981039346656037ULL;
  constexpr std::uint64_t fnv_prime = 1099511628211ULL;
  std::uint64_t hash = fnv_offset;
  for (const char c : read_file(path)) {
    hash = (hash ^ static_cast<unsigned char>(c)) * fnv_prime;
  }
  return hash;
}

// Bytes and zero runs of many lengths: the run reads several blocks and
// writes many lines of both kinds of item.
inline bytes mixed_input(std::size_t size) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> value(0, 255);
  std::uniform_int_distribution<int> run(1, 100);
  bytes data;
  while (data.size() < size) {
    const int v = value(rng);
    if (v < 8) {
      data.insert(data.end(), static_cast<std::size_t>(run(rng)), 0);
    } else {
      data.push_back(static_cast<std::uint8_t>(v));
    }
  }
  data.resize(size);
  return data;
}

// Bytes with few zero runs: the text is some 4/3 of their size, so that
// output sizes are easily reached.
inline bytes dense_input(std::size_t size) { return random_bytes(size, 23, 2, 10); }

// Dense bytes for some 4 MiB of text, then zeros to `size`: a large input
// whose text stays far below the writer's usual start.
inline bytes dense_then_zeros(std::size_t size) {
  bytes made = dense_input(std::size_t{3} << 20);
  made.resize(size, 0);
  return made;
}

}  // namespace quodrel::testing
