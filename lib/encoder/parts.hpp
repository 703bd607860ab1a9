// Encoding in parts: where an input may be cut so that its parts encode
// apart, and how a part's lines, cut as if it began the text, are cut again
// to go on from the open line of the parts before it.
//
// A part cut lies at a non-zero byte after a run of zeros that resets the
// coder's state (format::run_resets_state): each part's items are then
// those the whole input gives there. Only where the lines are cut depends
// on the parts before, and two cuttings of the same items agree from the
// first line end they share on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quodrel::encoding {

// The last place in `bytes` where the input may be cut: the offset of a
// non-zero byte that follows a resetting run of zeros, the whole run and the
// byte before it inside `bytes`; 0 when there is none.
std::size_t part_cut(std::span<const std::uint8_t> bytes);

struct join_step {
  std::size_t text_used;
  std::size_t written;
};

// The lines of one part, encoded from an empty line, cut again after an
// open line of the parts before it.
class part_join {
 public:
  // The room a call needs to make progress: an item and a line end.
  static constexpr std::size_t min_out = 6;

  explicit part_join(std::size_t open_line) : open_line_(open_line), joined_(open_line == 0) {}

  // Writes the items of `text`, the part's text from where the last call
  // stopped, with its lines cut as they go on from the open line: as far
  // as `out` has room, or until the two cuttings share a line end. From
  // there on (joined()) the rest of the part goes out as it is, each piece
  // of it given to pass(). A part after an empty open line is joined from
  // its start.
  join_step join(std::span<const char> text, std::span<char> out);
  bool joined() const { return joined_; }
  // Takes note of text of the part that goes out as it is, once joined.
  void pass(std::span<const char> text);
  // The characters after the last line end: the open line for the next
  // part, once all of this one was joined or passed.
  std::size_t open_line() const { return open_line_; }
  // After the last part: the line end its last line lost where its lines
  // were cut again, written into `out` (min_out bytes); the characters
  // written, none when the text ends with its line end.
  std::size_t end_text(std::span<char> out);

 private:
  std::size_t open_line_;
  bool joined_;
};

}  // namespace quodrel::encoding
