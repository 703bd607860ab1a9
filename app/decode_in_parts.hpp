// A large text decoded on several threads. The decoding of a text whose
// lines hold many zero runs costs more than reading and writing it, and one
// thread cannot keep up with a file copy; the lines of a text decode apart
// from one another, so each thread decodes a part of its own. Each thread
// in turn reads the next part (the text up to where the decoder may cut it),
// decodes it into a buffer of its own beside the others, and writes the
// bytes when the parts before it are written. A run then has no writer or
// reader of its own: the threads take turns at both.
#pragma once

#include <cstddef>
#include <cstdint>

#include "app/report.hpp"
#include "app/tuning.hpp"
#include "platform/files.hpp"

namespace quodrel::app {

// A part is the text of one read, up to the last place it may be cut.

// Whether a text of `size` bytes (0 when not known, as for a pipe) is
// decoded in parts: on a regular file large enough for the threads to pay,
// where the program may use more than one processor.
bool decodes_in_parts(std::uint64_t size);

// Decodes all of `input` into `output`, naming `in_name` in a bad line's
// message. Throws as the run would, the first failure in the text's order.
byte_counts decode_in_parts(const char* in_name, platform::input_file& input,
                            platform::output_file& output);

}  // namespace quodrel::app
