// The portable bulk coder: groups encoded one after another, zero bytes
// marked a machine word at a time.
#include <array>
#include <climits>
#include <cstdint>
#include <cstring>

#include "encoder/bulk_encoder.hpp"
#include "format/format.hpp"
#include "encoder/encoder_item_loop.hpp"

namespace quodrel::encoding::bulk {
namespace {

// The step of the item loop: four groups.
struct four_groups {
  static constexpr std::size_t groups = 4;
  // Each step is four groups' worth of work: none is taken for nothing.
  static constexpr std::size_t sure_steps = 1;

  static void encode(const std::uint8_t* in, char* out) {
    for (std::size_t g = 0; g < groups; ++g) {
      const std::uint8_t* group = in + g * format::group_bytes;
      const auto chars = format::encode_group(group[0], group[1], group[2]);
      std::memcpy(out + g * format::group_chars, chars.data(), chars.size());
    }
  }
  static std::uint64_t zeros_of(const std::uint8_t* in) {
    std::uint64_t zeros = 0;
    for (std::size_t i = sizeof(std::uint64_t); i-- > 0;) {
      zeros = zeros << CHAR_BIT | zero_marks_of_word(in + i * CHAR_BIT);
    }
    return zeros;
  }
};

constexpr encoder_kernel portable = encoder_in_steps<four_groups>(mark_zeros_by_words);

}  // namespace

const encoder_kernel& scalar_encoder() { return portable; }

}  // namespace quodrel::encoding::bulk
