#include "platform/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace quodrel::platform {

std::optional<input_file> input_file::open(const char* path, system_calls& calls,
                                           std::span<std::uint8_t> buffer) {
  return adopt(file_handle(calls.open(path, O_RDONLY | O_CLOEXEC, 0), calls), buffer);
}

std::optional<input_file> input_file::standard_input(system_calls& calls,
                                                     std::span<std::uint8_t> buffer) {
  return adopt(file_handle(STDIN_FILENO, calls), buffer);
}

std::optional<input_file> input_file::adopt(file_handle handle, std::span<std::uint8_t> buffer) {
  struct stat status {};
  if (handle.fd() < 0 || handle.calls().fstat(handle.fd(), &status) != 0 ||
      S_ISDIR(status.st_mode)) {
    return std::nullopt;
  }
  const bool sized = S_ISREG(status.st_mode) && status.st_size > 0;
  const std::uint64_t size = sized ? static_cast<std::uint64_t>(status.st_size) : 0;
  return std::optional<input_file>(std::in_place, passkey{}, std::move(handle), id_of(status),
                                   stamp_of(status), size, buffer);
}

void input_file::check_unchanged() const {
  if (!opened_.regular) {
    return;
  }
  struct stat now {};
  if (handle_.calls().fstat(handle_.fd(), &now) != 0 || !same_content(stamp_of(now), opened_)) {
    throw read_error();
  }
}

namespace {

// A regular file with other names would be parted from them by a rename.
bool replaceable(const struct stat& status) { return status.st_nlink <= 1; }

// A lock over the whole file, as two runs writing one file in place would
// each take it.
struct flock whole_file_lock() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return lock;
}

// Errors by which a file system says it keeps no such locks: the file is
// written unlocked, as before there were any.
bool no_locks(int error) { return error == EINVAL || error == ENOLCK || error == EOPNOTSUPP; }

}  // namespace

std::optional<output_file> output_file::create(const char* path, file_id input,
                                               system_calls& calls) {
  // The first open, with the kernel's own checks, says what the output is:
  // whether it may be written, what it is, and whether it is the input. It
  // changes nothing.
  file_handle existing(calls.open(path, O_WRONLY | O_CLOEXEC, 0), calls);
  struct stat status {};
  if (existing.fd() >= 0) {
    if (calls.fstat(existing.fd(), &status) != 0 || id_of(status) == input) {
      return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
      return std::optional<output_file>(std::in_place, passkey{}, std::move(existing),
                                        id_of(status), output_kind::passed_through,
                                        replacement(calls));
    }
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  const bool exists = existing.fd() >= 0;
  replacement place(calls);
  if (!place.find(path, exists ? &status : nullptr)) {
    return std::nullopt;
  }
  // From here a file is created or emptied: a signal waits until its
  // removal is armed.
  const held_interrupts held;
  if (exists && !replaceable(status)) {
    return rewrite(std::move(existing), status, std::move(place));
  }
  replacement::new_file fresh = place.make(existing.fd(), exists ? &status : nullptr);
  switch (fresh.outcome) {
    case replacement::made::new_file:
      place.hold_replaced(std::move(existing));
      return std::optional<output_file>(std::in_place, passkey{}, std::move(fresh.file), fresh.id,
                                        output_kind::replaced, std::move(place));
    case replacement::made::in_place:
      return rewrite(std::move(existing), status, std::move(place));
    case replacement::made::failed:
      break;
  }
  return std::nullopt;
}

// Another run that writes the file in place holds its lock: this one is
// refused rather than mixing its bytes with the other's. An empty file is
// left alone: truncating it changes nothing, and some file systems take a
// truncation to zero as a file being replaced and write it all back at
// close, which makes that close wait for the disk.
std::optional<output_file> output_file::rewrite(file_handle handle, const struct stat& status,
                                                replacement place) {
  system_calls& calls = handle.calls();
  struct flock lock = whole_file_lock();
  if (calls.lock_open_file(handle.fd(), &lock) != 0 && !no_locks(errno)) {
    return std::nullopt;
  }
  if (status.st_size > 0 && calls.ftruncate(handle.fd(), 0) != 0) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), id_of(status),
                                    output_kind::rewritten, std::move(place));
}

std::optional<output_file> output_file::standard_output(file_id input, system_calls& calls) {
  file_handle handle(STDOUT_FILENO, calls);
  struct stat status {};
  if (calls.fstat(handle.fd(), &status) != 0 || id_of(status) == input) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), id_of(status),
                                    output_kind::passed_through, replacement(calls));
}

bool is_standard_output(const char* path, system_calls& calls) {
  struct stat named {};
  struct stat standard {};
  return calls.stat(path, &named) == 0 && calls.fstat(STDOUT_FILENO, &standard) == 0 &&
         id_of(named) == id_of(standard);
}

bool take_away_output(system_calls& calls, int directory, const char* name, int fd,
                      file_id id) noexcept {
  if (directory >= 0) {
    remove_if_same(calls, directory, name, id);
    return true;
  }
  return fd >= 0 && calls.ftruncate(fd, 0) == 0;
}

// An unnamed file is given its hidden name while still open, and from then
// on an interrupt takes that name away.
bool output_file::name_unnamed() {
  if (!place_.unnamed()) {
    return true;
  }
  const held_interrupts held;
  if (!place_.name_unnamed(handle_.fd())) {
    return false;
  }
  removal_.arm(place_.directory(), place_.fresh(), -1, id_);
  return true;
}

void output_file::empty_through_place() noexcept {
  // A failed close has already given up the descriptor: reach the file again
  // where it was found, and empty it only while it is still the same file.
  system_calls& calls = handle_.calls();
  const file_handle reopened(
      calls.openat(place_.directory(), place_.name(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0), calls);
  struct stat status {};
  if (reopened.fd() >= 0 && calls.fstat(reopened.fd(), &status) == 0 && id_of(status) == id_) {
    calls.ftruncate(reopened.fd(), 0);
  }
}

}  // namespace quodrel::platform
