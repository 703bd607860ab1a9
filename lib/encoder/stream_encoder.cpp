#include "encoder/stream_encoder.hpp"

#include <cstring>

namespace quodrel::encoding {

stream_encoder::step stream_encoder::encode(std::span<const std::uint8_t> in,
                                            std::span<char> out) {
  if (lines_.input_ended()) {
    return {0, 0};
  }
  std::size_t written = put_header(out);
  if (header_written_ != header_total_) {
    return {0, written};
  }
  std::size_t used = 0;
  if (staged_ != 0) {
    used = encode_staged(in, out, written);
    if (staged_ != 0) {
      in_count_ += static_cast<std::int64_t>(used);
      return {used, written};
    }
  }
  used += encode_in_place(in.subspan(used), out, written);
  in_count_ += static_cast<std::int64_t>(used);
  return {used, written};
}

// Tops the staged bytes up from the front of `in` and builds lines from
// them, again while `in` has more and the room lasts. Once the bytes left
// are all from `in`, nothing stays staged: they are read in `in` itself.
// Returns the bytes of `in` taken.
std::size_t stream_encoder::encode_staged(std::span<const std::uint8_t> in, std::span<char> out,
                                          std::size_t& written) {
  std::size_t taken = 0;
  for (;;) {
    const std::size_t appended = std::min(in.size() - taken, staging_size - staged_);
    if (appended != 0) {
      std::memcpy(staging_.data() + staged_, in.data() + taken, appended);
    }
    staged_ += appended;
    taken += appended;
    lines_.read_from(std::span(staging_).first(staged_));
    written += put_lines(out.subspan(written));
    const std::size_t left = lines_.input_left();
    if (left <= appended) {
      staged_ = 0;
      return taken - left;
    }
    stage(std::span(staging_).subspan(lines_.input_used(), left));
    if (taken == in.size() || out.size() - written < min_out) {
      return taken;
    }
  }
}

// Builds lines from `in` where it lies, its last block_read_slack bytes left to
// the kernels' reads, then stages what is left when it is too short for
// that. Returns the bytes of `in` taken: all of them but those that wait
// for room in `out`.
std::size_t stream_encoder::encode_in_place(std::span<const std::uint8_t> in, std::span<char> out,
                                            std::size_t& written) {
  std::size_t used = 0;
  if (in.size() >= span_reserve) {
    lines_.read_from(in.first(in.size() - bulk::block_read_slack));
    written += put_lines(out.subspan(written));
    used = lines_.input_used();
  }
  if (in.size() - used < span_reserve) {
    stage(in.subspan(used));
    used = in.size();
  }
  return used;
}

// The bytes not yet encoded, at the front of the staging area; `bytes` may
// lie there already, further on.
void stream_encoder::stage(std::span<const std::uint8_t> bytes) {
  if (!bytes.empty()) {
    std::memmove(staging_.data(), bytes.data(), bytes.size());
  }
  staged_ = bytes.size();
}

std::size_t stream_encoder::finish(std::span<char> out) {
  if (!lines_.input_ended()) {
    lines_.read_from(std::span(staging_).first(staged_));
    lines_.end_input();
  }
  return end_input(out);
}

std::size_t stream_encoder::end_part(std::span<char> out) {
  if (!lines_.input_ended()) {
    lines_.read_from(std::span(staging_).first(staged_));
    lines_.end_part();
  }
  return end_input(out);
}

std::size_t stream_encoder::end_input(std::span<char> out) {
  std::size_t written = put_header(out);
  if (header_written_ == header_total_) {
    written += put_lines(out.subspan(written));
  }
  return written;
}

// The header is short next to the body: written a character at a time, as
// far as the room goes.
std::size_t stream_encoder::put_header(std::span<char> out) {
  const std::size_t size = header_total_;
  std::size_t written = 0;
  for (; header_written_ < size && written < out.size(); ++header_written_, ++written) {
    out[written] = header_written_ < name_.size()
                       ? format::header_char(name_[header_written_])
                       : format::line_end[header_written_ - name_.size()];
  }
  return written;
}

// Lines, each built where it is written, while the room holds a line's
// window and, until the input has ended, the bytes left hold more than a
// line can take. Runs of lines of items are built by the kernel in one
// call, the others one by one.
std::size_t stream_encoder::put_lines(std::span<char> out) {
  const std::size_t input_kept = lines_.input_ended() ? 0 : line_encoder::most_line_input;
  std::size_t written = 0;
  while (line_due(out.size() - written, input_kept)) {
    if (lines_.lines_of_items_due(input_kept)) {
      written += lines_.put_lines_of_items(out.subspan(written), input_kept);
      // A line begun is finished here, in the room it was begun in: its
      // input lies within that of the lines.
      if (!lines_.line_begun() && !line_due(out.size() - written, input_kept)) {
        break;
      }
    }
    const auto window = out.subspan(written).first<min_out>();
    if (lines_.next_line(window) <= 0) {
      break;
    }
    written += lines_.ended_line().size();
    if (lines_.open_at_end()) {
      written -= format::line_end.size();
    }
  }
  out_count_ += static_cast<std::int64_t>(written);
  return written;
}

bool stream_encoder::line_due(std::size_t room, std::size_t input_kept) const {
  return !lines_.at_end() && room >= min_out && lines_.input_left() >= input_kept;
}

}  // namespace quodrel::encoding
