#include "app/decode_in_parts.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>
#include <optional>
#include <span>

#include "app/decode_text.hpp"
#include "app/failure.hpp"
#include "app/part_threads.hpp"
#include "platform/helper_thread.hpp"
#include "quodrel/quodrel.hpp"

namespace quodrel::app {
namespace {

static_assert(most_part_threads <= platform::turn_seats, "each thread waits on a seat of its own");

// A part's bytes that do not fit its buffer are written in pieces, in the
// part's turn.
struct part_buffers {
  alignas(platform::page_alignment) std::array<char, part_text_size> text;
  alignas(platform::page_alignment) std::array<std::uint8_t, part_bytes_size> bytes;
};

// Static, as the run's other buffers are: a run allocates nothing, and a
// thread's pages are taken only once it works.
std::array<part_buffers, most_part_threads>& all_part_buffers() {
  static std::array<part_buffers, most_part_threads> buffers;
  return buffers;
}

// One part of the text, as the thread that took it knows it.
struct part {
  std::uint64_t number = 0;
  std::span<const char> text;
  bool last = false;       // ends the text: finished, not ended as a part
  bool rest_alone = false;  // no cut was found: the rest of the text follows it
  bool read_failed = false;
  bool turn_taken = false;  // its turn to write has come
};

// A part's bytes decoded and not yet written.
struct part_bytes {
  std::span<std::uint8_t> buffer;
  std::size_t filled;
};

class parts_run {
 public:
  parts_run(const char* in_name, platform::input_file& input, platform::output_file& output)
      : in_name_(in_name), input_(input), output_(output) {}

  byte_counts run();

 private:
  void work(part_buffers& buffers);
  bool take_part(part_buffers& buffers, part& p);
  void read_part(part_buffers& buffers, part& p);
  // The bytes of one part, decoded into its buffer.
  class part_sink {
   public:
    part_sink(parts_run& run, part_bytes& bytes, part& p) : run_(run), bytes_(bytes), part_(p) {}
    std::span<std::uint8_t> room() { return run_.room(bytes_, quodrel::decoder::min_out, part_); }
    void keep(std::size_t written) { bytes_.filled += written; }
    [[noreturn]] void reject(std::int64_t bad_line) { run_.fail_in_turn(part_, bad_line); }

   private:
    parts_run& run_;
    part_bytes& bytes_;
    part& part_;
  };

  void decode_part(part_buffers& buffers, part& p);
  void finish_part(quodrel::decoder& decoder, part_sink& sink, part_bytes& bytes, part& p);
  std::span<std::uint8_t> room(part_bytes& bytes, std::size_t size, part& p);
  std::size_t fill_alone(part_buffers& buffers, part& p);
  void write_in_turn(part& p, std::span<const std::uint8_t> bytes);
  void take_turn(part& p) { turns_.take(p.number, p.turn_taken); }
  [[noreturn]] void fail_in_turn(part& p, std::int64_t bad_line);

  const char* in_name_;
  platform::input_file& input_;
  platform::output_file& output_;

  std::mutex reading_;  // one reader at a time; guards the fields below
  std::uint64_t next_part_ = 0;
  std::span<const char> carried_;  // the text after the last cut
  bool parts_taken_ = false;       // no part is left to take

  part_turns turns_;
  // Written by the holder of the turn only.
  std::int64_t lines_before_ = 0;
  byte_counts counts_;
};

byte_counts parts_run::run() {
  const unsigned threads =
      std::min(platform::helper_thread::usable_processors(), most_part_threads);
  auto work_on = [this](part_buffers& buffers) { work(buffers); };
  work_on_threads(threads, all_part_buffers(), turns_, work_on);
  turns_.rethrow_failure();
  return counts_;
}

void parts_run::work(part_buffers& buffers) {
  for (part p; take_part(buffers, p); p = part{}) {
    decode_part(buffers, p);
  }
}

bool parts_run::take_part(part_buffers& buffers, part& p) {
  const std::lock_guard lock(reading_);
  if (parts_taken_ || turns_.stopped()) {
    return false;
  }
  p.number = next_part_++;
  try {
    read_part(buffers, p);
  } catch (const platform::read_error&) {
    // Reported in this part's turn: a bad line before it goes first.
    p.read_failed = true;
    parts_taken_ = true;
  }
  return true;
}

// The text carried from the part before, then as much as the buffer holds;
// cut where the decoder may, and the rest carried to the next part.
void parts_run::read_part(part_buffers& buffers, part& p) {
  const std::span<char> text(buffers.text);
  const std::size_t carried = carried_.size();
  if (carried != 0) {
    std::memmove(text.data(), carried_.data(), carried);
    carried_ = {};
  }
  const std::size_t read =
      input_.fill({reinterpret_cast<std::uint8_t*>(text.data() + carried), text.size() - carried});
  const std::span<const char> got = text.first(carried + read);
  const bool text_ended = got.size() < text.size();
  const std::size_t cut = text_ended ? 0 : quodrel::decoder::part_cut(got);
  if (cut != 0) {
    p.text = got.first(cut);
    carried_ = got.subspan(cut);
    return;
  }
  // The last part, or a line as long as the buffer: the rest goes with it.
  p.text = got;
  p.last = text_ended;
  p.rest_alone = !text_ended;
  parts_taken_ = true;
}

void parts_run::decode_part(part_buffers& buffers, part& p) {
  if (p.read_failed) {
    take_turn(p);
    throw platform::read_error();
  }
  std::optional<quodrel::decoder> decoder;
  if (p.number == 0) {
    decoder.emplace();
  } else {
    decoder.emplace(quodrel::decoder::later_part);
  }
  part_bytes bytes{buffers.bytes, 0};
  part_sink sink(*this, bytes, p);
  decode_text(*decoder, p.text, sink);
  while (p.rest_alone) {
    // The only reader left: the rest of the text, through this buffer.
    const std::size_t read = fill_alone(buffers, p);
    if (read == 0) {
      break;
    }
    decode_text(*decoder, std::span<const char>(buffers.text).first(read), sink);
  }
  finish_part(*decoder, sink, bytes, p);
}

// The last bytes, and the turn passed on: the text's end, or the part's.
void parts_run::finish_part(quodrel::decoder& decoder, part_sink& sink, part_bytes& bytes,
                            part& p) {
  const std::span<std::uint8_t> last_room = sink.room();
  const bool ends_text = p.last || p.rest_alone;
  keep_step(sink, ends_text ? decoder.finish(last_room) : decoder.end_part(last_room));
  write_in_turn(p, bytes.buffer.first(bytes.filled));
  lines_before_ += decoder.lines();
  counts_.in += decoder.in();
  counts_.out += decoder.out();
  turns_.end();
}

// At least `size` bytes of room after the bytes decoded: those are written
// first, in the part's turn, when less is left.
std::span<std::uint8_t> parts_run::room(part_bytes& bytes, std::size_t size, part& p) {
  if (bytes.buffer.size() - bytes.filled < size) {
    write_in_turn(p, bytes.buffer.first(bytes.filled));
    bytes.filled = 0;
  }
  return bytes.buffer.subspan(bytes.filled);
}

std::size_t parts_run::fill_alone(part_buffers& buffers, part& p) {
  try {
    return input_.fill(
        {reinterpret_cast<std::uint8_t*>(buffers.text.data()), buffers.text.size()});
  } catch (const platform::read_error&) {
    take_turn(p);
    throw;
  }
}

void parts_run::write_in_turn(part& p, std::span<const std::uint8_t> bytes) {
  take_turn(p);
  output_.write({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
}

// In its turn every part before is written, so the lines before this one
// are known and no earlier failure can follow.
void parts_run::fail_in_turn(part& p, std::int64_t bad_line) {
  take_turn(p);
  throw messages::bad_line(lines_before_ + bad_line, in_name_);
}

}  // namespace

bool decodes_in_parts(std::uint64_t size) {
  return size >= parts_after && platform::helper_thread::worthwhile();
}

byte_counts decode_in_parts(const char* in_name, platform::input_file& input,
                            platform::output_file& output) {
  parts_run run(in_name, input, output);
  return run.run();
}

}  // namespace quodrel::app
