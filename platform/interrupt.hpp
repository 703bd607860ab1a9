// A run stopped by a signal (SIGINT, SIGTERM, SIGHUP and the others that
// end a process by default) must not leave a cut output
// behind: the text format has no end marker, so a cut text would decode as a
// whole one. The program installs the handlers once; the output file arms
// its removal while it is written, and disarms it once every byte has gone
// to the system. The process then ends by the signal it got, as it would
// have without a handler, so that shells and scripts see a killed program.
#pragma once

#include <signal.h>

#include <utility>

#include "platform/file_id.hpp"

namespace quodrel::platform {

// At the start of the program. A signal that was ignored when the program
// started (nohup, a background job) stays ignored. SIGXFSZ is ignored too: a
// file-size limit then makes the write fail (EFBIG), which the run treats as
// any failed write, instead of killing the run with its output cut.
void handle_interrupts();

// Holds those signals back on the calling thread while it
// lives: from before a file is created until its removal is armed, so that
// a signal meets either no file or one it can take away. A signal that
// came meanwhile is taken when the guard goes.
class held_interrupts {
 public:
  held_interrupts() noexcept;
  held_interrupts(const held_interrupts&) = delete;
  held_interrupts& operator=(const held_interrupts&) = delete;
  ~held_interrupts();

 private:
#if !defined(_WIN32)
  sigset_t before_;
#endif
};

// One write to the output, marked while it lasts. An interrupt that empties
// an output written in place first bars new writes and waits for those of
// helper threads to end: a write landing after the emptying would give the
// file its length back, as zeros up to where the write was made.
class output_write {
 public:
  output_write() noexcept;
  output_write(const output_write&) = delete;
  output_write& operator=(const output_write&) = delete;
  ~output_write();

  // False once an interrupt is taking the output away: the write is not made.
  bool allowed() const noexcept;

 private:
  bool counted_;  // made on a helper, which an interrupt waits for
};

// While armed, an interrupt takes the output away as a failed run does: the
// new file written in its place is removed, an output written in place is
// emptied. One output is armed at a time: a run writes one. A move hands
// the arming on.
class removal_on_interrupt {
 public:
  removal_on_interrupt() = default;
  removal_on_interrupt(removal_on_interrupt&& other) noexcept
      : armed_(std::exchange(other.armed_, false)) {}
  removal_on_interrupt& operator=(removal_on_interrupt&&) = delete;
  removal_on_interrupt(const removal_on_interrupt&) = delete;
  removal_on_interrupt& operator=(const removal_on_interrupt&) = delete;
  ~removal_on_interrupt() { disarm(); }

  // The new file `name` (copied: no longer than NAME_MAX) in `directory`,
  // or else (directory -1) the output written through `fd`. The
  // descriptor must stay open while armed.
  void arm(int directory, const char* name, int fd, file_id id) noexcept;
  void disarm() noexcept;

 private:
  bool armed_ = false;
};

}  // namespace quodrel::platform
