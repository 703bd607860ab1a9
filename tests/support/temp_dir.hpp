// A fresh directory for one test, removed with everything in it afterwards.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <vector>

namespace quodrel::testing {

// Makes a new directory under the system's temporary path and deletes it when the object goes out
// of scope, with helpers to write, read and list files there. Joining a name with operator/ gives
// a plain string, the form the file helpers take. Such paths lead nowhere once the object is gone,
// so it must outlive their use.
class temp_dir {
 public:
  temp_dir() {
#if defined(_WIN32)
    // No mkdtemp: names are tried until one is new.
    std::random_device seed;
    for (int attempt = 0; path_.empty(); ++attempt) {
      const std::filesystem::path tried = std::filesystem::temp_directory_path() /
                                          ("quodrel-test-" + std::to_string(seed()));
      std::error_code error;
      // A name already taken gives false with no error set, so the loop draws another; a real
      // error throws at once.
      if (std::filesystem::create_directory(tried, error)) {
        path_ = tried;
      } else if (error || attempt > 100) {
        throw std::system_error(error, "create_directory");
      }
    }
#else
    // mkdtemp overwrites the six X's in place, so the string must be writable and afterwards holds
    // the real name.
    std::string pattern = (std::filesystem::temp_directory_path() / "quodrel-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
#endif
  }
  // A copy's destructor would delete the directory while the other object still used it.
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir() {
    // Error codes, because an exception leaving a destructor would end the test program.
    std::error_code ignored;
    // Entries can't be removed from a directory its owner may not write or search, so those rights
    // come back first.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that can't be opened reads as an empty string; read_if_present tells the two apart.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in a directory, sorted: what a run left there, hidden files too.
inline std::vector<std::string> names_in(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no set order.
  std::sort(names.begin(), names.end());
  return names;
}

// A file's bytes, or nothing when there is no such file.
inline std::optional<std::string> read_if_present(const std::string& path) {
  if (!std::filesystem::exists(path)) {
    return std::nullopt;
  }
  return read_file(path);
}

}  // namespace quodrel::testing
