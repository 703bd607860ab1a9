// rand_s: random numbers from the system's generator, no seed to keep. Asked
// for before the runtime's first header.
#define _CRT_RAND_S
#include <stdlib.h>

#include "platform/windows/replacement.hpp"

#include <algorithm>
#include <cerrno>

#include "platform/windows/wide_path.hpp"

namespace quodrel::platform {
namespace {

constexpr std::wstring_view unique_alphabet =
    L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::wstring_view separators = L"\\/:";  // after a drive letter too: "C:name"
constexpr unsigned high_word_shift = 32;

// What the new file's name adds to the target's: the lead, the mark and
// the unique characters.
constexpr std::size_t added_chars =
    replacement::lead.size() + replacement::mark.size() + replacement::unique_chars;

std::wstring widened(std::string_view ascii) { return {ascii.begin(), ascii.end()}; }

std::uint64_t random_seed() {
  unsigned high = 0;
  unsigned low = 0;
  rand_s(&high);
  rand_s(&low);
  return (static_cast<std::uint64_t>(high) << high_word_shift) | low;
}

bool is_low_surrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

bool replacement::aim_at(const char* path) {
  system_calls& calls = *calls_;
  target_ = full_system_path(path, added_chars);
  const std::size_t last = target_.find_last_of(separators);
  const std::size_t name_start = last == std::wstring::npos ? 0 : last + 1;
  if (target_.empty() || name_start == target_.size()) {
    return false;
  }
  const int existing = calls.open(target_.c_str(), open_as::looking);
  replaces_existing_ = existing >= 0;
  if (existing >= 0) {
    calls.close(existing);
  }
  name_start_ = name_start;
  return true;
}

// The target's directory, then ".NAME.quodrel-" with NAME cut to fit a
// file name (never inside a surrogate pair), then characters that differ
// from try to try.
bool replacement::name_fresh(std::uint64_t seed) {
  const std::wstring_view name = std::wstring_view(target_).substr(name_start_);
  std::size_t kept = std::min(name.size(), name_capacity - added_chars);
  while (kept > 0 && kept < name.size() && is_low_surrogate(name[kept])) {
    --kept;
  }
  fresh_.assign(target_, 0, name_start_);
  fresh_ += widened(lead);
  fresh_ += name.substr(0, kept);
  fresh_ += widened(mark);
  for (std::size_t i = 0; i < unique_chars; ++i) {
    fresh_ += unique_alphabet[seed % unique_alphabet.size()];
    seed /= unique_alphabet.size();
  }
  fresh_utf8_ = utf8_of(fresh_);
  return !fresh_utf8_.empty();
}

int replacement::create_beside() {
  system_calls& calls = *calls_;
  for (int attempt = 0; attempt < most_name_tries; ++attempt) {
    if (!name_fresh(random_seed())) {
      break;
    }
    const int fd = calls.open(fresh_.c_str(), open_as::creating_new);
    if (fd >= 0 && calls.delete_on_close(fd, true) == 0) {
      return fd;
    }
    if (fd >= 0) {
      // Not marked: taken away by name, with its handle closed first.
      const int error = errno;
      calls.close(fd);
      calls.unlink(fresh_.c_str());
      errno = error;
      break;
    }
    if (errno != EEXIST) {
      break;
    }
  }
  fresh_.clear();
  fresh_utf8_.clear();
  return -1;
}

bool replacement::put_in_place() const {
  system_calls& calls = *calls_;
  if (replaces_existing_ && calls.replace(target_.c_str(), fresh_.c_str()) == 0) {
    return true;
  }
  // A new output, or one removed since it was looked at, takes the name.
  return (!replaces_existing_ || errno == ENOENT) && calls.rename(fresh_.c_str(), target_.c_str()) == 0;
}

}  // namespace quodrel::platform
