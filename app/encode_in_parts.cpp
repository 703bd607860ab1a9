#include "app/encode_in_parts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "app/encode_text.hpp"
#include "app/part_threads.hpp"
#include "platform/helper_thread.hpp"
#include "quodrel/quodrel.hpp"

namespace quodrel::app {
namespace {

static_assert(most_encode_threads <= platform::turn_seats, "each thread waits on a seat of its own");

struct part_buffers {
  alignas(platform::page_alignment) std::array<std::uint8_t, encode_part_bytes_size> bytes;
  alignas(platform::page_alignment) std::array<char, encode_part_text_size> text;
};

// Static, as the run's other buffers are: a run allocates nothing, and a
// thread's pages are taken only once it works.
std::array<part_buffers, most_encode_threads>& all_part_buffers() {
  static std::array<part_buffers, most_encode_threads> buffers;
  return buffers;
}

// The most input a part takes: its text, the header's included, fits the
// part's text buffer whole, by the library's own bound. 0 when even a small
// part would not (a name of some hundred kilobytes).
std::size_t part_input_size(std::size_t name_size) {
  constexpr std::size_t step = platform::page_alignment;
  const std::size_t fixed =
      quodrel::encoder::finish_bound() + quodrel::encoder::header_size(name_size);
  std::size_t size = encode_part_bytes_size;
  while (size != 0 && quodrel::encoder::bound(size) + fixed > encode_part_text_size) {
    size -= step;
  }
  return size;
}

// One part of the input, as the thread that took it knows it.
struct part {
  std::uint64_t number = 0;
  std::span<const std::uint8_t> bytes;
  bool last = false;  // ends the input: finished, not ended as a part
  // No cut was found in it: its thread reads on, holding the reading, until
  // the next cut or the input's end.
  std::unique_lock<std::mutex> reading_on;
  bool read_failed = false;
  bool turn_taken = false;  // its turn to write has come
  // Made once the turn has come: the line the part before left open is
  // known then.
  std::optional<quodrel::part_join> join;
};

// A part's text encoded and not yet written.
struct part_text {
  std::span<char> buffer;
  std::size_t filled = 0;

  std::span<char> room() const { return buffer.subspan(filled); }
};

class parts_run {
 public:
  parts_run(const char* in_name, platform::input_file& input, platform::gathered_output& output)
      : in_name_(in_name), input_(input), output_(output), input_size_(part_input_size(std::strlen(in_name))) {}

  byte_counts run();

 private:
  void work(part_buffers& buffers, part* first);
  bool take_part(part_buffers& buffers, part& p);
  bool read_part(part_buffers& buffers, part& p);
  std::span<const std::uint8_t> read_on(part_buffers& buffers, part& p);
  bool cut_where_due(std::span<const std::uint8_t> got, bool input_ended, part& p);
  void encode_part(part_buffers& buffers, part& p);
  void encode_bytes(quodrel::encoder& encoder, std::span<const std::uint8_t> bytes,
                    part_text& text, part& p);
  void end_part(quodrel::encoder& encoder, part_text& text, part& p);
  void write_in_turn(part& p, part_text& text);
  void write_joined(part& p, std::span<const char> text);
  void take_turn(part& p);

  const char* in_name_;
  platform::input_file& input_;
  platform::gathered_output& output_;
  const std::size_t input_size_;  // the most input a part takes

  std::mutex reading_;  // one reader at a time; guards the fields below
  std::uint64_t next_part_ = 0;
  std::span<const std::uint8_t> carried_;  // the input after the last cut
  bool parts_taken_ = false;               // no part is left to take

  part_turns turns_;
  // Written by the holder of the turn only.
  std::size_t open_line_ = 0;  // the characters after the last line end written
  std::int64_t in_count_ = 0;
  std::int64_t written_ = 0;  // the whole text, the header's line included
};

// The first part is read before any helper starts: where it has no cut,
// the input is encoded on this thread alone, as a small one is.
byte_counts parts_run::run() {
  std::array<part_buffers, most_encode_threads>& buffers = all_part_buffers();
  part first;
  take_part(buffers[0], first);
  if (first.read_failed) {
    throw platform::read_error();
  }
  if (first.reading_on || first.last) {
    first.reading_on = {};
    return write_text(in_name_, first.bytes, input_, output_);
  }
  const unsigned threads =
      std::min(platform::helper_thread::usable_processors(), most_encode_threads);
  // The run's thread goes on with the first part, the helpers take the next.
  auto work_on = [&](part_buffers& own) { work(own, &own == &buffers[0] ? &first : nullptr); };
  work_on_threads(threads, buffers, turns_, work_on);
  turns_.rethrow_failure();
  const auto header = static_cast<std::int64_t>(quodrel::encoder::header_size(std::strlen(in_name_)));
  return {in_count_, written_ - header};
}

void parts_run::work(part_buffers& buffers, part* first) {
  if (first != nullptr) {
    encode_part(buffers, *first);
  }
  for (part p; take_part(buffers, p); p = part{}) {
    encode_part(buffers, p);
  }
}

bool parts_run::take_part(part_buffers& buffers, part& p) {
  std::unique_lock lock(reading_);
  if (parts_taken_ || turns_.stopped()) {
    return false;
  }
  p.number = next_part_++;
  try {
    if (read_part(buffers, p)) {
      p.reading_on = std::move(lock);
    }
  } catch (const platform::read_error&) {
    // Reported in this part's turn: a failure before it goes first.
    p.read_failed = true;
    parts_taken_ = true;
  }
  return true;
}

// The input carried from the part before, then as much as a part takes.
// True when the part had no cut and goes on.
bool parts_run::read_part(part_buffers& buffers, part& p) {
  const std::span<std::uint8_t> bytes = std::span(buffers.bytes).first(input_size_);
  const std::size_t carried = carried_.size();
  if (carried != 0) {
    std::memmove(bytes.data(), carried_.data(), carried);
    carried_ = {};
  }
  const std::size_t read = input_.fill(bytes.subspan(carried));
  const std::span<const std::uint8_t> got = bytes.first(carried + read);
  return cut_where_due(got, got.size() < bytes.size(), p);
}

// The part ends at the last cut in what was read, and the rest is carried
// to the next part; or at the input's end; or, with no cut, it goes on:
// true then.
bool parts_run::cut_where_due(std::span<const std::uint8_t> got, bool input_ended, part& p) {
  const std::size_t cut = input_ended ? 0 : quodrel::encoder::part_cut(got);
  if (cut != 0) {
    p.bytes = got.first(cut);
    carried_ = got.subspan(cut);
    return false;
  }
  p.bytes = got;
  p.last = input_ended;
  parts_taken_ = input_ended;
  return !input_ended;
}

// The next stretch of a part that had no cut, read while its thread still
// holds the reading; the reading is let go once a cut ends the part.
std::span<const std::uint8_t> parts_run::read_on(part_buffers& buffers, part& p) {
  const std::span<std::uint8_t> bytes = std::span(buffers.bytes).first(input_size_);
  std::size_t read = 0;
  try {
    read = input_.fill(bytes);
  } catch (const platform::read_error&) {
    parts_taken_ = true;
    p.reading_on = {};
    take_turn(p);
    throw;
  }
  if (!cut_where_due(bytes.first(read), read < bytes.size(), p)) {
    p.reading_on = {};
  }
  return p.bytes;
}

void parts_run::encode_part(part_buffers& buffers, part& p) {
  if (p.read_failed) {
    take_turn(p);
    throw platform::read_error();
  }
  std::optional<quodrel::encoder> encoder;
  if (p.number == 0) {
    encoder.emplace(in_name_);
  } else {
    encoder.emplace(quodrel::encoder::later_part);
  }
  part_text text{buffers.text};
  encode_bytes(*encoder, p.bytes, text, p);
  while (p.reading_on) {
    // A stretch with no cut: encoded here, through this buffer, while the
    // other threads finish the parts before it.
    encode_bytes(*encoder, read_on(buffers, p), text, p);
  }
  end_part(*encoder, text, p);
  in_count_ += encoder->in();
  turns_.end();
}

// A part's text fits its buffer whole; a part that had no cut does not,
// and is written in pieces, in the part's turn.
void parts_run::encode_bytes(quodrel::encoder& encoder, std::span<const std::uint8_t> bytes,
                             part_text& text, part& p) {
  while (!bytes.empty()) {
    if (text.room().size() < encoder.room(bytes.size())) {
      write_in_turn(p, text);
    }
    const encode_step step = encoder.encode(bytes, text.room());
    text.filled += step.written;
    bytes = bytes.subspan(step.in_used);
  }
}

// The part's last lines, its text written in its turn and, at the end of
// the input, the last line's line end where the part's own was cut away.
void parts_run::end_part(quodrel::encoder& encoder, part_text& text, part& p) {
  const bool ends_input = p.last;
  while (!encoder.finished()) {
    if (text.room().size() < encoder.finish_room()) {
      write_in_turn(p, text);
    }
    text.filled += ends_input ? encoder.finish(text.room()) : encoder.end_part(text.room());
  }
  write_in_turn(p, text);
  if (ends_input) {
    const std::span<char> room = output_.free_room(quodrel::part_join::min_out);
    const std::size_t written = p.join->end_text(room);
    output_.write(room.first(written));
    written_ += static_cast<std::int64_t>(written);
  }
  open_line_ = p.join->open_line();
}

void parts_run::write_in_turn(part& p, part_text& text) {
  take_turn(p);
  write_joined(p, std::span<const char>(text.buffer).first(text.filled));
  text.filled = 0;
}

// The part's first lines cut again where the part before left a line open,
// straight into the output's chunk; the rest as it is.
void parts_run::write_joined(part& p, std::span<const char> text) {
  quodrel::part_join& join = *p.join;
  std::size_t used = 0;
  while (!join.joined() && used != text.size()) {
    const std::span<char> room = output_.free_room(quodrel::part_join::min_out);
    const encode_step step = join.join(text.subspan(used), room);
    output_.write(room.first(step.written));
    used += step.in_used;
    written_ += static_cast<std::int64_t>(step.written);
  }
  const std::span<const char> rest = text.subspan(used);
  if (!rest.empty()) {
    join.pass(rest);
    output_.write(rest);
    written_ += static_cast<std::int64_t>(rest.size());
  }
}

void parts_run::take_turn(part& p) {
  if (!p.turn_taken) {
    turns_.take(p.number, p.turn_taken);
    // The first part begins the text: its lines stand as they are.
    p.join.emplace(p.number == 0 ? 0 : open_line_);
  }
}

}  // namespace

bool encodes_in_parts(std::uint64_t size, const char* in_name) {
  return size >= encode_parts_after && platform::helper_thread::worthwhile() &&
         part_input_size(std::strlen(in_name)) != 0;
}

byte_counts encode_in_parts(const char* in_name, platform::input_file& input,
                            platform::gathered_output& output) {
  parts_run run(in_name, input, output);
  return run.run();
}

}  // namespace quodrel::app
