// The decode loop both of unquodrel's paths share: text in, bytes into the
// room a sink gives. A sink has room(), at least decoder::min_out bytes;
// keep(written), which takes the bytes of the last step from the front of
// that room; and reject(line), which throws for a bad line.
#pragma once

#include <span>

#include "quodrel/quodrel.hpp"

namespace quodrel::app {

// The bytes of one step kept, or its bad line rejected.
template <typename Sink>
void keep_step(Sink& sink, const decode_step& step) {
  if (step.bad_line != 0) {
    sink.reject(step.bad_line);
  }
  sink.keep(step.written);
}

// Decodes all of `text`, a step at a time.
template <typename Sink>
void decode_text(quodrel::decoder& decoder, std::span<const char> text, Sink& sink) {
  while (!text.empty()) {
    const decode_step step = decoder.decode(text, sink.room());
    keep_step(sink, step);
    text = text.subspan(step.text_used);
  }
}

}  // namespace quodrel::app
