// The portable bulk coder: whole groups one after another, zero bytes
// counted a machine word at a time.
#include <cstdint>
#include <cstring>

#include "encoder/bulk_coder.hpp"
#include "encoder/format.hpp"
#include "encoder/item_loop.hpp"

namespace quodrel::encoder::bulk {
namespace {

using word = std::uint64_t;

std::size_t encode_groups(std::span<const std::uint8_t> in, std::span<char> out) {
  const std::size_t groups = in.size() / format::group_bytes;
  const std::uint8_t* bytes = in.data();
  char* chars = out.data();
  for (std::size_t g = 0; g < groups; ++g) {
    // The test comes before the write, so a group that begins a zero run stores nothing. Bytes 00
    // 41 42 pass it and become an ordinary group.
    if (bytes[0] == 0 && bytes[1] == 0) {
      return g;
    }
    const auto group = format::encode_group(bytes[0], bytes[1], bytes[2]);
    std::memcpy(chars, group.data(), group.size());
    bytes += format::group_bytes;
    chars += format::group_chars;
  }
  return groups;
}

std::size_t count_zeros(std::span<const std::uint8_t> in) {
  std::size_t count = 0;
  while (in.size() - count >= sizeof(word)) {
    word w = 0;
    std::memcpy(&w, in.data() + count, sizeof w);
    // A word that isn't all zero is left uncounted for the byte loop, which works in either byte
    // order. With ten zeros before a non-zero byte in sixteen, this loop counts 8 and the next
    // adds 2.
    if (w != 0) {
      break;
    }
    count += sizeof(word);
  }
  while (count < in.size() && in[count] == 0) {
    ++count;
  }
  return count;
}

std::size_t encode_items(std::span<const std::uint8_t> in, std::span<char> line,
                         std::size_t& line_len) {
  // Qualified because this function hides the template of the same name in the enclosing
  // namespace.
  return bulk::encode_items<one_group, one_group>(in, line, line_len);
}

constexpr coder portable{encode_groups, count_zeros, encode_items};

}  // namespace

const coder& scalar_coder() { return portable; }

}  // namespace quodrel::encoder::bulk
