// Reproducible test data: random bytes with zero runs mixed in.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

namespace quodrel::testing {

// `size` bytes from `seed`: about `zero_percent` of the steps put a run of 1
// to `longest_run` zero bytes, the others one byte of any value (so lone
// zeros occur too).
inline std::vector<std::uint8_t> random_bytes(std::size_t size, unsigned seed, int zero_percent = 0,
                                              int longest_run = 200) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> value(0, 255);
  std::uniform_int_distribution<int> run(1, longest_run);
  std::vector<std::uint8_t> data;
  data.reserve(size);
  while (data.size() < size) {
    if (percent(rng) < zero_percent) {
      data.insert(data.end(), static_cast<std::size_t>(run(rng)), 0);
    } else {
      data.push_back(static_cast<std::uint8_t>(value(rng)));
    }
  }
  data.resize(size);
  return data;
}

}  // namespace quodrel::testing
