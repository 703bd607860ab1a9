// Byte-exact file access for one run: an input read in blocks and an output
// written in blocks. Failures to open are returned as an empty optional;
// failures to read, write or close are thrown, to be caught where the run ends.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>

#include "platform/system_calls.hpp"

namespace quodrel::platform {

struct read_error : std::runtime_error {
  read_error() : std::runtime_error("read failed") {}
};
struct write_error : std::runtime_error {
  write_error() : std::runtime_error("write failed") {}
};

// Names one file whatever path, link or spelling reached it.
struct file_id {
  dev_t device = 0;
  ino_t inode = 0;
  friend bool operator==(const file_id&, const file_id&) = default;
};

// Owns a descriptor and closes it when dropped.
class file_handle {
 public:
  file_handle(int fd, system_calls& calls) : fd_(fd), calls_(&calls) {}
  file_handle(file_handle&& other) noexcept;
  file_handle& operator=(file_handle&&) = delete;
  file_handle(const file_handle&) = delete;
  ~file_handle();

  int fd() const { return fd_; }
  system_calls& calls() const { return *calls_; }
  // Closes now; false when the system reports the close failed.
  bool close();

 private:
  int fd_;
  system_calls* calls_;
};

class input_file {
 public:
  // Empty when the path cannot be opened for reading or names a directory.
  static std::optional<input_file> open(const char* path, system_calls& calls);

  // Fills the front of `block`; 0 at the end of the file. Throws read_error.
  std::size_t read(std::span<std::uint8_t> block);

  file_id id() const { return id_; }

 private:
  input_file(file_handle handle, file_id id) : handle_(std::move(handle)), id_(id) {}

  file_handle handle_;
  file_id id_;
};

class output_file {
 public:
  // Creates or truncates `path` with ordinary permissions. Empty when that
  // fails or when `path` is the file `input` (then nothing is truncated).
  static std::optional<output_file> create(const char* path, file_id input, system_calls& calls);

  // Writes all of `bytes`. Throws write_error.
  void write(std::span<const char> bytes);
  // Closes the file. Throws write_error when the close fails.
  void close();
  // Closes without further checks and removes what was written: a cut file
  // must not pass for a whole one.
  void discard() noexcept;

 private:
  void empty_through_path() noexcept;

  output_file(file_handle handle, const char* path, file_id id, bool regular)
      : handle_(std::move(handle)), path_(path), id_(id), regular_(regular) {}

  file_handle handle_;
  const char* path_;
  file_id id_;
  bool regular_;
};

}  // namespace quodrel::platform
