// How files are opened, replaced and taken away on Windows; what is the same
// on every system is in buffered_files.cpp. Outputs are kept as on POSIX:
// a regular file is replaced by a new file beside it, one with other hard
// links (or reached as a link itself) is rewritten in place, anything else
// (NUL, CON, a pipe) is written through.
#include <cerrno>
#include <string>

#include "platform/files.hpp"
#include "platform/windows/wide_path.hpp"

namespace quodrel::platform {
namespace {

constexpr int standard_input_stream = 0;
constexpr int standard_output_stream = 1;

// Only files on a volume have an identity to compare: devices and pipes
// all give zero, and so does a handle the system tells no more of (wine's
// standard streams redirected to files).
bool is_file(const file_status& status, file_id input) {
  return status.type == file_type::regular && status.id != file_id{} && status.id == input;
}

// What a path names itself, without following a link there.
bool is_reparse_point(const std::wstring& path, system_calls& calls) {
  const file_handle looked(calls.open(path.c_str(), open_as::looking), calls);
  file_status status{};
  return looked.fd() >= 0 && calls.status(looked.fd(), &status) == 0 && status.reparse_point;
}

}  // namespace

std::optional<input_file> input_file::open(const char* path, system_calls& calls,
                                           std::span<std::uint8_t> buffer) {
  const std::wstring name = system_path(path);
  return adopt(file_handle(name.empty() ? -1 : calls.open(name.c_str(), open_as::reading), calls),
               buffer);
}

std::optional<input_file> input_file::standard_input(system_calls& calls,
                                                     std::span<std::uint8_t> buffer) {
  return adopt(file_handle(calls.standard_stream(standard_input_stream), calls), buffer);
}

std::optional<input_file> input_file::adopt(file_handle handle, std::span<std::uint8_t> buffer) {
  file_status status{};
  if (handle.fd() < 0 || handle.calls().status(handle.fd(), &status) != 0 ||
      status.type == file_type::directory) {
    return std::nullopt;
  }
  const std::uint64_t size = status.type == file_type::regular ? status.stamp.size : 0;
  return std::optional<input_file>(std::in_place, passkey{}, std::move(handle), status.id,
                                   status.stamp, size, buffer);
}

void input_file::check_unchanged() const {
  if (!opened_.regular) {
    return;
  }
  file_status now{};
  if (handle_.calls().status(handle_.fd(), &now) != 0 || !same_content(now.stamp, opened_)) {
    throw read_error();
  }
}

std::optional<output_file> output_file::create(const char* path, file_id input,
                                               system_calls& calls) {
  const std::wstring name = system_path(path);
  if (name.empty()) {
    return std::nullopt;
  }
  // An existing output is opened first, without changing it: whether it may
  // be written, what it is, and whether it is the input.
  file_handle existing(calls.open(name.c_str(), open_as::writing_existing), calls);
  file_status status{};
  if (existing.fd() >= 0) {
    // A read-only file is refused here, as Windows refuses to open one for
    // writing (wine lets its owner): it is not to be replaced either.
    if (calls.status(existing.fd(), &status) != 0 || is_file(status, input) ||
        status.type == file_type::directory || status.read_only) {
      return std::nullopt;
    }
    if (status.type != file_type::regular) {
      return std::optional<output_file>(std::in_place, passkey{}, std::move(existing), status.id,
                                        output_kind::passed_through, replacement(calls));
    }
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  replacement place(calls);
  if (!place.aim_at(path)) {
    return std::nullopt;
  }
  // From here a file is created or emptied: an interrupt waits until its
  // removal is armed.
  const held_interrupts held;
  if (existing.fd() < 0 || (status.links <= 1 && !is_reparse_point(name, calls))) {
    file_handle fresh(place.create_beside(), calls);
    file_status made{};
    if (fresh.fd() >= 0 && calls.status(fresh.fd(), &made) == 0) {
      return std::optional<output_file>(std::in_place, passkey{}, std::move(fresh), made.id,
                                        output_kind::replaced, std::move(place));
    }
    // Only a directory that refuses new files (access denied) has an
    // existing output written in place; any other failure (no space, a
    // quota, a file made and lost) changes nothing.
    if (fresh.fd() >= 0 || existing.fd() < 0 || errno != EACCES) {
      return std::nullopt;
    }
  }
  // Rewritten in place; an empty file is left as it is.
  if (status.stamp.size > 0 && calls.ftruncate(existing.fd(), 0) != 0) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(existing), status.id,
                                    output_kind::rewritten, std::move(place));
}

std::optional<output_file> output_file::standard_output(file_id input, system_calls& calls) {
  file_handle handle(calls.standard_stream(standard_output_stream), calls);
  file_status status{};
  if (handle.fd() < 0 || calls.status(handle.fd(), &status) != 0 || is_file(status, input)) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), status.id,
                                    output_kind::passed_through, replacement(calls));
}

bool is_standard_output(const char* path, system_calls& calls) {
  const std::wstring name = system_path(path);
  const int out = calls.standard_stream(standard_output_stream);
  if (name.empty() || out < 0) {
    return false;
  }
  const file_handle named(calls.open(name.c_str(), open_as::reading), calls);
  file_status named_status{};
  file_status standard{};
  return named.fd() >= 0 && calls.status(named.fd(), &named_status) == 0 &&
         calls.status(out, &standard) == 0 && is_file(named_status, standard.id);
}

// Windows names a file by its path alone: `directory` is unused, and `name`
// is the new file's whole path.
bool take_away_output(system_calls& calls, int /*directory*/, const char* name, int fd,
                      file_id id) noexcept {
  if (name != nullptr) {
    const std::wstring path = utf16_of(name);
    const file_handle looked(path.empty() ? -1 : calls.open(path.c_str(), open_as::looking), calls);
    file_status status{};
    if (looked.fd() >= 0 && calls.status(looked.fd(), &status) == 0 && status.id == id) {
      calls.unlink(path.c_str());
    }
    return true;
  }
  return fd >= 0 && calls.ftruncate(fd, 0) == 0;
}

// The new file is marked to go with its handle until it is whole: the mark
// is cleared at close, just before the handle closes and the file takes the
// output's name, and from then on an interrupt takes it away by its path.
bool output_file::name_unnamed() {
  if (!place_.unnamed()) {
    return true;
  }
  const held_interrupts held;
  if (handle_.calls().delete_on_close(handle_.fd(), false) != 0) {
    return false;
  }
  removal_.arm(place_.directory(), place_.fresh(), -1, id_);
  return true;
}

void output_file::empty_through_place() noexcept {
  // A failed close has already given up the handle: reach the file again
  // by its name, and empty it only while it is still the same file.
  system_calls& calls = handle_.calls();
  const file_handle reopened(calls.open(place_.target(), open_as::writing_existing), calls);
  file_status status{};
  if (reopened.fd() >= 0 && calls.status(reopened.fd(), &status) == 0 && status.id == id_) {
    calls.ftruncate(reopened.fd(), 0);
  }
}

}  // namespace quodrel::platform
