#include "encoder/stream_encoder.hpp"

#include <algorithm>
#include <cstring>

namespace quodrel::encoding {

std::size_t stream_encoder::span_source::read_block(std::span<std::uint8_t> block) {
  std::size_t given = 0;
  if (kept_pos_ != kept_.size()) {
    given = std::min(block.size(), kept_.size() - kept_pos_);
    std::memcpy(block.data(), kept_.data() + kept_pos_, given);
    kept_pos_ += given;
  }
  const std::size_t from_span = std::min(block.size() - given, span_.size());
  if (from_span != 0) {
    std::memcpy(block.data() + given, span_.data(), from_span);
    span_ = span_.subspan(from_span);
  }
  return given + from_span;
}

std::size_t stream_encoder::span_source::keep_rest(std::size_t lent_size) {
  const std::size_t kept_size = kept_.size() - kept_pos_;
  const std::size_t new_pos = kept_.size() - kept_size - span_.size();
  std::memmove(kept_.data() + new_pos, kept_.data() + kept_pos_, kept_size);
  if (!span_.empty()) {
    std::memcpy(kept_.data() + new_pos + kept_size, span_.data(), span_.size());
  }
  kept_pos_ = new_pos;
  span_ = {};
  return lent_size;
}

std::size_t stream_encoder::span_source::give_back(std::size_t lent_size) {
  const std::size_t taken = lent_size - span_.size();
  span_ = {};
  return taken;
}

stream_encoder::step stream_encoder::encode(std::span<const std::uint8_t> in,
                                            std::span<char> out) {
  if (ended_) {
    return {0, 0};
  }
  std::size_t written = put_header(out);
  source_.lend(in);
  written += put_lines(out.subspan(written), false);
  const std::size_t used = source_.available() < line_input_reserve
                               ? source_.keep_rest(in.size())
                               : source_.give_back(in.size());
  in_count_ += static_cast<std::int64_t>(used);
  return {used, written};
}

std::size_t stream_encoder::finish(std::span<char> out) {
  ended_ = true;
  std::size_t written = put_header(out);
  written += put_lines(out.subspan(written), true);
  return written;
}

// The header is short next to the body: written a character at a time, as
// far as the room goes.
std::size_t stream_encoder::put_header(std::span<char> out) {
  const std::size_t size = header_size(name_.size());
  std::size_t written = 0;
  for (; header_written_ < size && written < out.size(); ++header_written_, ++written) {
    out[written] = header_written_ < name_.size()
                       ? format::header_char(name_[header_written_])
                       : format::line_end[header_written_ - name_.size()];
  }
  return written;
}

// Lines, each built where it is written, while the room holds a line's
// window and, until the input has ended, the source holds more than a
// line can take.
std::size_t stream_encoder::put_lines(std::span<char> out, bool input_ended) {
  if (header_written_ != header_size(name_.size())) {
    return 0;
  }
  std::size_t written = 0;
  while (!lines_.at_end() && out.size() - written >= min_out &&
         (input_ended || source_.available() >= line_input_reserve)) {
    const auto window = out.subspan(written).first<min_out>();
    if (lines_.next_line(window) <= 0) {
      break;
    }
    written += lines_.ended_line().size();
  }
  out_count_ += static_cast<std::int64_t>(written);
  return written;
}

}  // namespace quodrel::encoding
