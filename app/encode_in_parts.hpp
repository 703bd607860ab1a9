// A large input encoded on several threads. Encoding binaries costs more
// than reading the input and writing the text, and one thread cannot keep
// up with a file copy; the input's parts, cut where a run of zeros resets
// the coder's state, encode apart from one another. Each thread in turn
// reads the next part (the input up to the last place the encoder may cut
// it), encodes it into a buffer of its own beside the others, and, once the
// parts before it are written, writes its text into the output's chunks,
// its first lines cut again to go on from the line the part before left
// open. The output's writer moves the chunks to the system behind them.
//
// An input whose first part has no cut (random bytes, text, zeros) is
// encoded by one thread, as a smaller file is: it would gain nothing.
#pragma once

#include <cstdint>

#include "app/report.hpp"
#include "app/tuning.hpp"
#include "platform/files.hpp"

namespace quodrel::app {

// Whether an input of `size` bytes (0 when not known, as for a pipe) named
// `in_name` in the header may be encoded in parts: a regular file large
// enough for the threads to pay, where the program may use more than one
// processor, with a name short enough for a part's buffer.
bool encodes_in_parts(std::uint64_t size, const char* in_name);

// Encodes all of `input` into `output`, the header naming `in_name`, in
// parts or, where the first part has no cut, on this thread alone. Throws
// as the run would, the first failure in the input's order.
byte_counts encode_in_parts(const char* in_name, platform::input_file& input,
                            platform::gathered_output& output);

}  // namespace quodrel::app
