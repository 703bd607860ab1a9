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
  if (handle_.calls().status(handle_.fd(), &now) != 0 || now.stamp != opened_) {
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
      return std::optional<output_file>(std::in_place, passkey{}, std::move(existing), path,
                                        status.id, output_kind::passed_through, nullptr);
    }
  } else if (errno != ENOENT) {
    return std::nullopt;
  }
  // From here a file is created or emptied: an interrupt waits until its
  // removal is armed.
  const held_interrupts held;
  if (existing.fd() < 0 || (status.links <= 1 && !is_reparse_point(name, calls))) {
    replacement place;
    file_handle fresh(place.aim_at(path, calls) ? place.create_beside(calls) : -1, calls);
    file_status made{};
    if (fresh.fd() >= 0) {
      if (calls.delete_on_close(fresh.fd(), true) == 0 && calls.status(fresh.fd(), &made) == 0) {
        return std::optional<output_file>(std::in_place, passkey{}, std::move(fresh), path,
                                          made.id, output_kind::replaced, &place);
      }
      calls.delete_on_close(fresh.fd(), true);
    }
  }
  if (existing.fd() < 0) {
    return create_in_place(path, input, calls);
  }
  // Rewritten in place; an empty file is left as it is.
  if (status.stamp.size > 0 && calls.ftruncate(existing.fd(), 0) != 0) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(existing), path, status.id,
                                    output_kind::rewritten, nullptr);
}

// No new file could be made beside a new output: it is created where it is
// named, as the run's own.
std::optional<output_file> output_file::create_in_place(const char* path, file_id input,
                                                        system_calls& calls) {
  const std::wstring name = system_path(path);
  file_handle handle(calls.open(name.c_str(), open_as::creating_new), calls);
  file_status status{};
  if (handle.fd() < 0 || calls.status(handle.fd(), &status) != 0 || is_file(status, input)) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), path, status.id,
                                    output_kind::rewritten, nullptr);
}

std::optional<output_file> output_file::standard_output(file_id input, system_calls& calls) {
  file_handle handle(calls.standard_stream(standard_output_stream), calls);
  file_status status{};
  if (handle.fd() < 0 || calls.status(handle.fd(), &status) != 0 || is_file(status, input)) {
    return std::nullopt;
  }
  return std::optional<output_file>(std::in_place, passkey{}, std::move(handle), nullptr,
                                    status.id, output_kind::passed_through, nullptr);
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

bool take_away_output(system_calls& calls, const char* path, int fd, file_id id) noexcept {
  if (path != nullptr) {
    const std::wstring name = utf16_of(path);
    const file_handle looked(name.empty() ? -1 : calls.open(name.c_str(), open_as::looking), calls);
    file_status status{};
    const bool same = looked.fd() >= 0 && calls.status(looked.fd(), &status) == 0 && status.id == id;
    if (same) {
      calls.unlink(name.c_str());
    }
    return true;
  }
  return fd >= 0 && calls.ftruncate(fd, 0) == 0;
}

// A new file is marked to go with its handle until it is whole: the mark is
// cleared just before the handle closes and the file takes the output's name.
void output_file::close() {
  writer_.give_back(handle_);
  if (kind_ != output_kind::replaced) {
    removal_.disarm();
  }
  if (kind_ == output_kind::replaced && handle_.calls().delete_on_close(handle_.fd(), false) != 0) {
    throw write_error();
  }
  if (!handle_.close()) {
    throw write_error();
  }
  if (kind_ == output_kind::replaced) {
    if (!place_.put_in_place(handle_.calls())) {
      throw write_error();
    }
    removal_.disarm();
  }
}

void output_file::discard() noexcept {
  const char* fresh = kind_ == output_kind::replaced ? place_.fresh() : nullptr;
  if (kind_ != output_kind::passed_through &&
      !take_away_output(handle_.calls(), fresh, handle_.fd(), id_)) {
    empty_through_path();
  }
  removal_.disarm();
  handle_.close();
}

void output_file::empty_through_path() noexcept {
  // A failed close has already given up the handle: reach the file again
  // through its path, and empty it only while it is still the same file.
  system_calls& calls = handle_.calls();
  const std::wstring name = system_path(path_);
  const file_handle reopened(name.empty() ? -1 : calls.open(name.c_str(), open_as::writing_existing),
                             calls);
  file_status status{};
  if (reopened.fd() >= 0 && calls.status(reopened.fd(), &status) == 0 && status.id == id_) {
    calls.ftruncate(reopened.fd(), 0);
  }
}

}  // namespace quodrel::platform
