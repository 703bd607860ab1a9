// Byte-exact file access for one run: an input read in blocks and an output
// written in blocks. Both move bytes to and from the system in large chunks
// held in fixed buffers that the caller owns: the input hands out blocks
// from memory; an output is written straight from the caller's buffers
// (output_file) or gathers what it is given and writes each chunk when it
// is full (gathered_output), a large one moving its chunks on a thread of
// its own, behind the run. Failures to open are returned as an empty optional;
// failures to read, write or close are thrown, to be caught where the run
// ends.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "platform/file_handle.hpp"
#include "platform/file_id.hpp"
#include "platform/interrupt.hpp"
#include "platform/replacement.hpp"
#include "platform/system_calls.hpp"
#include "platform/tuning.hpp"
#include "platform/write_behind.hpp"

namespace quodrel::platform {

struct read_error : std::runtime_error {
  read_error() : std::runtime_error("read failed") {}
};
struct write_error : std::runtime_error {
  write_error() : std::runtime_error("write failed") {}
};

// The bytes of output after which its writer starts, for an input of
// `input_size` bytes (0 when its size is not known): an input known to be
// large passes the point where the writer pays, so its writer starts early.
constexpr std::uint64_t write_behind_start(std::uint64_t input_size) {
  return input_size >= large_input_size ? large_input_write_behind_after : write_behind_after;
}

// The buffers of one run's two files. Kept with static lifetime by the
// program, so that a run allocates nothing; a page is taken only once the
// file reaches it, so memory grows with a small file up to this bound.
struct file_buffers {
  alignas(page_alignment) std::array<std::uint8_t, read_chunk_size> input;
  alignas(page_alignment) std::array<char, write_chunk_size * write_chunk_count> output;
};

// Reads what the system gives, up to the size of `into`; 0 at the end of the
// file. An interrupted read is tried again; a failed one throws read_error.
std::size_t read_some(const file_handle& file, std::span<std::uint8_t> into);

// Writes all of `bytes` to the file. A short write is continued; the write
// that then makes no progress or fails (a full disk, a quota) throws
// write_error.
void write_all(const file_handle& file, std::span<const char> bytes);

// Whether `path` names the file that standard output already goes to (the
// same device and inode: /dev/stdout, the file it was redirected to, its
// pipe). False when either cannot be looked at.
bool is_standard_output(const char* path, system_calls& calls);

// Takes a failed output away, async-signal-safe with the POSIX calls: with
// a `directory`, the new file written in the output's place, removed while
// its `name` there still names the file `id` (it may have taken the
// output's name already; an empty name: it has none yet); without one, the
// output written in place, emptied through `fd`. False when neither could
// be tried (no directory and no descriptor).
bool take_away_output(system_calls& calls, int directory, const char* name, int fd,
                      file_id id) noexcept;

class input_file {
  struct passkey {};

 public:
  // Empty when the path cannot be opened for reading or names a directory.
  // `buffer` holds what was read from the system and not yet handed out.
  static std::optional<input_file> open(const char* path, system_calls& calls,
                                        std::span<std::uint8_t> buffer);
  // The same for the process's standard input, read from where it stands.
  static std::optional<input_file> standard_input(system_calls& calls,
                                                  std::span<std::uint8_t> buffer);

  input_file(passkey, file_handle handle, file_id id, file_stamp opened, std::uint64_t size,
             std::span<std::uint8_t> buffer)
      : handle_(std::move(handle)), id_(id), size_(size), opened_(opened), buffer_(buffer) {}
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  // A regular file whose size, modification time or change time at its
  // end differs from when it was opened was changed while read: what was
  // read is no file that ever existed, and the read fails. Pipes and
  // devices are read to their end.

  // Fills the front of `block`; 0 at the end of the file. Throws read_error.
  std::size_t read(std::span<std::uint8_t> block);
  // The next bytes of the file where they stand in the buffer, valid until
  // the next read; empty at the end of the file. Throws read_error.
  std::span<const std::uint8_t> read_in_place();
  // Fills all of `block`, short only at the end of the file: with what the
  // buffer holds, then straight from the system, for a caller that keeps
  // blocks of its own. Throws read_error.
  std::size_t fill(std::span<std::uint8_t> block);

  // Throws read_error when a regular file changed since it was opened. The
  // reads ask at the end of the file; a caller that stops before the end,
  // at a fault in what it read, asks first, since bytes the file gained or
  // lost while read are no fault of the file that was opened.
  void check_unchanged() const;

  file_id id() const { return id_; }
  // The size of a regular file when it was opened; 0 for anything else (a
  // pipe, a terminal), whose size is known only at its end.
  std::uint64_t size() const { return size_; }

 private:
  static std::optional<input_file> adopt(file_handle handle, std::span<std::uint8_t> buffer);

  std::span<const std::uint8_t> next_chunk();

  file_handle handle_;
  file_id id_;
  std::uint64_t size_;
  file_stamp opened_;  // as the file was when opened
  std::span<std::uint8_t> buffer_;
  std::span<const std::uint8_t> chunk_;  // what the system gave last
  std::size_t chunk_pos_ = 0;
};

// How an output is written, and what a failed run leaves of it.
enum class output_kind {
  // A regular file: written as a new file beside it, which takes its name
  // once whole; a failure removes the new file and leaves the output as it was.
  replaced,
  // A regular file that cannot be replaced without changing what other
  // names of it show (hard links), in a directory that refuses new files,
  // or whose owner or attributes the run may not give a new file: locked,
  // truncated and written in place, emptied on failure.
  rewritten,
  // Anything else (a device, a pipe, standard output): written from where
  // it stands, never truncated or taken away.
  passed_through,
};

// An output opened to be written whole. It writes what it is given
// straight to the file, for a caller that builds large pieces in buffers
// of its own; a gathered_output takes it over to gather small pieces into
// chunks. Moving it keeps the file armed for removal.
class output_file {
  struct passkey {};

 public:
  // Opens `path` to be written whole: a regular file, new or existing, is
  // replaced, an existing one keeping its permissions, owner, group and
  // extended attributes; one that cannot be replaced (see output_kind) is
  // rewritten; anything else is passed through. Empty when the path
  // cannot be written, is the file `input`, changes while it is reached,
  // is one that the kernel's rules for sticky directories keep `cat >`
  // from, or when no new file can be made (no space, no inodes, a quota);
  // then nothing is changed. An output another run rewrites (its lock
  // held) is refused too. New files get ordinary permissions. Interrupts
  // are held while a file is created, until a failure can take it away.
  static std::optional<output_file> create(const char* path, file_id input, system_calls& calls);
  // The process's standard output, written from where it stands: never
  // truncated, rewound or removed, as the file is not this run's to judge.
  // Empty when it is not open or is the file `input`.
  static std::optional<output_file> standard_output(file_id input, system_calls& calls);

  // `place` is where a regular output was found; a file passed through
  // has none.
  output_file(passkey, file_handle handle, file_id id, output_kind kind, replacement place)
      : handle_(std::move(handle)),
        id_(id),
        kind_(kind),
        place_(std::move(place)),
        writer_(kind == output_kind::replaced && place_.unnamed()) {
    if (kind_ == output_kind::replaced && !place_.unnamed()) {
      removal_.arm(place_.directory(), place_.fresh(), -1, id_);
    } else if (kind_ == output_kind::rewritten) {
      removal_.arm(-1, nullptr, handle_.fd(), id_);
    }
  }
  output_file(output_file&&) noexcept = default;
  output_file& operator=(output_file&&) = delete;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  output_kind kind() const { return kind_; }

  // Writes all of `bytes` at the end of the file from where they stand.
  // Throws write_error.
  void write(std::span<const char> bytes) { writer_.write(handle_, bytes); }
  // Closes the file and, for a replaced output, gives the new file the
  // output's name. Throws write_error when either fails. Once every byte
  // is written and in place, an interrupt no longer takes the file away.
  void close();
  // Closes without further checks and takes the output away as its kind
  // says: a cut file must not pass for a whole one.
  void discard() noexcept;

 private:
  friend class gathered_output;

  static std::optional<output_file> rewrite(file_handle handle, const struct stat& status,
                                            replacement place);
  bool name_unnamed();
  void empty_through_place() noexcept;

  file_handle handle_;
  file_id id_;  // the file written: the new one of a replaced output
  output_kind kind_;
  replacement place_;  // where a regular output was found
  // After the handle, so that it is disarmed before the file is closed.
  removal_on_interrupt removal_;
  // Only an unnamed new file takes space ahead: a killed run leaves
  // nothing of it. Any other file would keep the space past its bytes.
  file_writer writer_;
};

// An output written in small pieces, gathered into chunks that go to the
// system whole. It owns its file, which is then written only through it.
class gathered_output {
 public:
  // `buffer` gathers the bytes written until they go to the system, as a
  // ring of `chunk_count` equal chunks. With more than one, full chunks are
  // written behind, by a thread of their own, while the next is filled,
  // once `direct_bytes` have been written; before that, and with one
  // chunk, the run writes them itself as they fill.
  gathered_output(output_file file, std::span<char> buffer, std::size_t chunk_count = 1,
                  std::uint64_t direct_bytes = 0)
      : file_(std::move(file)),
        behind_(buffer, chunk_count, file_.writer_, direct_bytes),
        chunk_(behind_.chunk()) {}
  gathered_output(const gathered_output&) = delete;
  gathered_output& operator=(const gathered_output&) = delete;

  output_kind kind() const { return file_.kind(); }

  // The free room at the end of the current chunk, at least `size` bytes
  // (no more than a chunk holds): the chunk is handed on first when less
  // is left. The caller may build its next piece of output there and hand
  // it to write, which then takes it without a copy. Throws write_error.
  std::span<char> free_room(std::size_t size) {
    if (chunk_.size() - used_ < size) {
      flush();
    }
    return chunk_.subspan(used_);
  }
  // Takes all of `bytes`, handing a chunk on whenever it is full. Bytes
  // that already stand at the front of free_room() are only counted in. Throws
  // write_error.
  void write(std::span<const char> bytes) {
    // Called once a line: what was built in place is only counted in.
    if (bytes.data() == chunk_.data() + used_ && bytes.size() <= chunk_.size() - used_) {
      used_ += bytes.size();
      return;
    }
    copy_in(bytes);
  }
  // Writes what is gathered, then closes the file as output_file::close
  // does. Throws write_error when any of these fails, or an earlier write
  // behind failed.
  void close();
  // Stops the writing and takes the output away, as output_file::discard.
  void discard() noexcept;

 private:
  void copy_in(std::span<const char> bytes);
  void flush();

  output_file file_;
  // After the file, so that its thread stops before the file is closed.
  write_behind behind_;
  std::span<char> chunk_;  // the one being filled
  std::size_t used_ = 0;
};

}  // namespace quodrel::platform
