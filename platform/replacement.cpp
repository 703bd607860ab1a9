#include "platform/replacement.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace quodrel::platform {
namespace {

constexpr char separator = '/';
constexpr std::string_view unique_alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// Where the last component of `path` starts: after its last separator.
std::size_t name_start(const char* path) {
  const char* last = std::strrchr(path, separator);
  return last == nullptr ? 0 : static_cast<std::size_t>(last - path) + 1;
}

// Spreads the bits of a seed over the whole word (splitmix64), so that
// seeds a nanosecond apart give unrelated names.
std::uint64_t mixed(std::uint64_t seed) {
  constexpr std::uint64_t golden_gamma = 0x9E3779B97F4A7C15ULL;
  constexpr std::uint64_t first_multiplier = 0xBF58476D1CE4E5B9ULL;
  constexpr std::uint64_t second_multiplier = 0x94D049BB133111EBULL;
  constexpr unsigned first_shift = 30;
  constexpr unsigned second_shift = 27;
  constexpr unsigned third_shift = 31;
  std::uint64_t z = seed + golden_gamma;
  z = (z ^ (z >> first_shift)) * first_multiplier;
  z = (z ^ (z >> second_shift)) * second_multiplier;
  return z ^ (z >> third_shift);
}

// The time, the process and the try: names that differ between runs
// started together and between the tries of one run.
std::uint64_t name_seed(int attempt) {
  constexpr std::uint64_t nanoseconds_per_second = 1'000'000'000;
  constexpr unsigned process_shift = 32;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const auto time = static_cast<std::uint64_t>(now.tv_sec) * nanoseconds_per_second +
                    static_cast<std::uint64_t>(now.tv_nsec);
  const auto process = static_cast<std::uint64_t>(::getpid()) << process_shift;
  return mixed(time ^ process ^ mixed(static_cast<std::uint64_t>(attempt)));
}

}  // namespace

bool replacement::aim_at(const char* path, system_calls& calls) {
  const std::size_t length = std::strlen(path);
  if (length >= target_.size()) {
    return false;
  }
  std::memcpy(target_.data(), path, length + 1);
  for (int hop = 0; hop < most_link_hops; ++hop) {
    struct stat status {};
    if (calls.lstat(target_.data(), &status) != 0 || !S_ISLNK(status.st_mode)) {
      return true;  // the file to replace, or the name a new one takes
    }
    if (!follow_link(calls)) {
      return false;
    }
  }
  return false;
}

// Replaces the target by what its link says, relative to the link's own
// directory unless absolute.
bool replacement::follow_link(system_calls& calls) {
  const ssize_t got = calls.readlink(target_.data(), fresh_.data(), fresh_.size() - 1);
  if (got <= 0) {
    return false;
  }
  const auto size = static_cast<std::size_t>(got);
  const std::size_t at = fresh_[0] == separator ? 0 : name_start(target_.data());
  if (at + size >= target_.size()) {
    return false;
  }
  std::memcpy(target_.data() + at, fresh_.data(), size);
  target_[at + size] = '\0';
  return true;
}

// The target's directory, then ".NAME.quodrel-" with NAME cut to fit a
// file name, then characters that differ from try to try.
bool replacement::name_fresh(std::uint64_t seed) {
  const std::size_t directory_size = name_start(target_.data());
  const std::string_view name(target_.data() + directory_size);
  const std::size_t name_room = name_capacity - lead.size() - mark.size() - unique_chars;
  const std::string_view kept = name.substr(0, std::min(name.size(), name_room));
  const std::size_t size = directory_size + lead.size() + kept.size() + mark.size() + unique_chars;
  if (name.empty() || size >= fresh_.size()) {
    return false;
  }
  char* at = std::copy_n(target_.data(), directory_size, fresh_.data());
  at = std::copy(lead.begin(), lead.end(), at);
  at = std::copy(kept.begin(), kept.end(), at);
  at = std::copy(mark.begin(), mark.end(), at);
  for (std::size_t i = 0; i < unique_chars; ++i) {
    *at++ = unique_alphabet[seed % unique_alphabet.size()];
    seed /= unique_alphabet.size();
  }
  *at = '\0';
  return true;
}

int replacement::create_beside(system_calls& calls, mode_t mode) {
  for (int attempt = 0; attempt < most_name_tries; ++attempt) {
    if (!name_fresh(name_seed(attempt))) {
      return -1;
    }
    const int fd = calls.open(fresh_.data(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) {
      return fd;
    }
  }
  return -1;
}

bool replacement::put_in_place(system_calls& calls) const {
  return calls.rename(fresh_.data(), target_.data()) == 0;
}

}  // namespace quodrel::platform
