// The inputs of the benchmarks, made the same way for the encoder's and the
// decoder's: random bytes, data like binaries, text, zeros, and the start of
// a real file named by QUODREL_BENCH_FILE.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string_view>
#include <vector>

namespace quodrel::bench {

using bytes = std::vector<std::uint8_t>;

inline constexpr std::size_t input_size = std::size_t{4} << 20;

inline bytes make_random() {
  std::mt19937_64 rng(1);
  bytes data(input_size);
  for (auto& b : data) {
    b = static_cast<std::uint8_t>(rng());
  }
  return data;
}

// Like executables and libraries: mostly small values and short zero runs
// (padding, high bytes of small numbers), now and then a long one.
inline bytes make_binary_like() {
  std::mt19937_64 rng(2);
  std::uniform_int_distribution<int> kind(0, 99);
  std::uniform_int_distribution<int> short_run(1, 8);
  std::uniform_int_distribution<int> long_run(16, 400);
  std::uniform_int_distribution<int> value(1, 255);
  bytes data;
  data.reserve(input_size);
  while (data.size() < input_size) {
    const int k = kind(rng);
    if (k < 25) {
      data.insert(data.end(), static_cast<std::size_t>(short_run(rng)), 0);
    } else if (k < 27) {
      data.insert(data.end(), static_cast<std::size_t>(long_run(rng)), 0);
    } else {
      data.push_back(static_cast<std::uint8_t>(value(rng)));
    }
  }
  data.resize(input_size);
  return data;
}

// Closer to real executables and libraries, as measured on those of a
// Debian system (gathered as bench/compare.sh does): a zero run every 14 to
// 15 bytes, a third of them single zero bytes, most of the rest 2 to 5
// bytes long; the bytes between are of any non-zero value.
inline bytes make_executable_like() {
  std::mt19937_64 rng(3);
  std::geometric_distribution<int> stretch(1.0 / 11.0);
  std::discrete_distribution<int> run_kind({36, 21, 16, 6, 12, 1, 6, 2});
  std::uniform_int_distribution<int> longer_run(8, 64);
  std::uniform_int_distribution<int> value(1, 255);
  bytes data;
  data.reserve(input_size);
  while (data.size() < input_size) {
    for (int n = stretch(rng); n > 0; --n) {
      data.push_back(static_cast<std::uint8_t>(value(rng)));
    }
    const int kind = run_kind(rng);
    const int run = kind < 7 ? kind + 1 : longer_run(rng);
    data.insert(data.end(), static_cast<std::size_t>(run), 0);
  }
  data.resize(input_size);
  return data;
}

// The start of the real file at `path`: the made-up inputs only resemble
// real data. Empty when it cannot be read.
inline bytes read_file_start(const char* path) {
  constexpr std::size_t most = 4 * input_size;
  std::ifstream file(path, std::ios::binary);
  bytes data(most);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(most));
  data.resize(static_cast<std::size_t>(file.gcount()));
  return data;
}

// The start of the real file QUODREL_BENCH_FILE names; empty when it is not
// set.
inline bytes read_named_file() {
  const char* path = std::getenv("QUODREL_BENCH_FILE");
  return path == nullptr ? bytes{} : read_file_start(path);
}

// Plain text: words of English, spaces, punctuation and line ends, as
// text files, mail and source carry them; no zero byte at all.
inline bytes make_plain_text() {
  constexpr std::string_view words[] = {
      "the", "of", "and", "to", "in", "a", "is", "that", "for", "it", "as", "was", "with", "be",
      "by", "on", "not", "he", "this", "are", "or", "his", "from", "at", "which", "but", "have",
      "an", "had", "they", "you", "were", "their", "one", "all", "we", "can", "her", "has",
      "there", "been", "if", "more", "when", "will", "would", "who", "so", "no", "decoder",
      "output", "buffer", "channel", "message", "quickly", "between"};
  std::mt19937_64 rng(4);
  std::uniform_int_distribution<std::size_t> word(0, std::size(words) - 1);
  std::uniform_int_distribution<int> mark(0, 99);
  bytes data;
  data.reserve(input_size + 16);
  while (data.size() < input_size) {
    const std::string_view w = words[word(rng)];
    data.insert(data.end(), w.begin(), w.end());
    const int m = mark(rng);
    data.push_back(static_cast<std::uint8_t>(m < 6 ? ',' : m < 10 ? '.' : m < 13 ? '\n' : ' '));
  }
  data.resize(input_size);
  return data;
}

}  // namespace quodrel::bench
