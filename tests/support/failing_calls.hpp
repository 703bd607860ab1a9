// System calls for in-process runs that count what the file layer does and
// fail the chosen call, so that a test can reach every failure point of a run.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.hpp"
#include "platform/system_calls.hpp"

namespace quodrel::testing {

class captured_console final : public platform::console {
 public:
  bool out(std::string_view text) override {
    out_text.append(text);
    return true;
  }
  bool err(std::string_view text) override {
    err_text.append(text);
    return true;
  }
  std::string out_text;
  std::string err_text;
};

// Each fail_* number picks the n-th call of its kind, counting from 1; 0 fails
// none. Only the input is read and only the output is written, so reads and
// writes need not be told apart by descriptor. Reads may come from a thread
// that decodes parts and writes from the output's writer thread: each
// kind keeps counts of its own, so the two never touch the same field.
class failing_calls final : public platform::system_calls {
 public:
  int fail_read = 0;
  int fail_write = 0;
  // The n-th write puts only part of its bytes; the write that continues it fails.
  int short_write_then_fail = 0;
  bool fail_close_of_output = false;
  bool refuse_reservations = false;  // as a file system without them does
  bool fail_truncates = false;
  // Giving the new file the output's name fails, as on a file system that
  // refuses it; giving it the old file's owner fails, as for a user who
  // may not give a file away.
  bool fail_rename = false;
  bool fail_owner = false;
  // The calls that find the output's place and make, name and lock its new
  // file (every call of the output's way but its reads, writes, closes and
  // fstat) are counted as placings: the n-th fails with `placing_error`,
  // or, with `fail_named`, every call of that name does (openat shows as
  // "openat_unnamed" for O_TMPFILE and "openat_exclusive" for O_EXCL).
  int fail_placing = 0;
  std::string_view fail_named;
  int placing_error = EIO;
  // Run once, just before the first placing of this name: another program
  // changing names under the run.
  std::string_view hook_named;
  std::function<void()> hook;
  // The kernel's rules for sticky directories as the test sets them; -1:
  // as the system says.
  int sticky_level = -1;

#if !defined(_WIN32)
  int sticky_rule_level(platform::sticky_rule rule) override {
    return sticky_level >= 0 ? sticky_level : system_calls::sticky_rule_level(rule);
  }
#endif
  bool short_writes = false;      // every write puts at most one byte
  bool interrupt_calls = false;   // every read and write is first interrupted once
  // The file layer reads and writes in large chunks; capping the sizes makes
  // a small file take many calls. 0: as asked.
  std::size_t read_size = 0;
  std::size_t write_size = 0;
  // Every read by the run's own thread waits this long first.
  std::chrono::milliseconds pause_run_reads{0};

  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (std::this_thread::get_id() != run_thread_) {
      ++reads_behind;
    } else if (pause_run_reads.count() != 0) {
      std::this_thread::sleep_for(pause_run_reads);
    }
    if (interrupt_once(pending_read_retry_, interrupted_reads)) {
      return -1;
    }
    if (++reads == fail_read) {
      errno = EIO;
      return -1;
    }
    return system_calls::read(fd, buffer, capped(size, read_size));
  }

  ssize_t write(int fd, const void* buffer, std::size_t size) override {
    output_fd = fd;
    if (std::this_thread::get_id() != run_thread_) {
      ++writes_behind;
    }
    if (interrupt_once(pending_write_retry_, interrupted_writes)) {
      return -1;
    }
    ++writes;
    if (writes == fail_write || (short_write_then_fail != 0 && writes == short_write_then_fail + 1)) {
      errno = ENOSPC;
      return -1;
    }
    size = capped(size, write_size);
    if (writes == short_write_then_fail && size > 1) {
      return system_calls::write(fd, buffer, size / 2);
    }
    // Writing one byte at a time must still give the whole file.
    return system_calls::write(fd, buffer, short_writes && size > 1 ? 1 : size);
  }

  // Reservations are asked by one thread at a time, the run's or the
  // writer's; the test reads them once the writer has stopped.
  int reserve_space(int fd, off_t offset, off_t length) override {
    reservations.push_back({offset, length});
    if (refuse_reservations) {
      errno = EOPNOTSUPP;
      return -1;
    }
    return system_calls::reserve_space(fd, offset, length);
  }

  int ftruncate(int fd, off_t length) override {
    if (fail_truncates) {
      errno = EIO;
      return -1;
    }
    return system_calls::ftruncate(fd, length);
  }

#if defined(_WIN32)
  // What places a Windows output counts as placings, as POSIX's calls do:
  // opening it, creating the new file, its delete mark, and giving it the
  // output's name (a rename for a new output, ReplaceFileW for an existing
  // one, both counted as renames too).
  int open(const wchar_t* path, platform::open_as how) override {
    const char* name = how == platform::open_as::creating_new       ? "open_new"
                       : how == platform::open_as::writing_existing ? "open_existing"
                                                                    : nullptr;
    return name != nullptr && fails(name) ? -1 : system_calls::open(path, how);
  }

  int delete_on_close(int fd, bool wanted) override {
    return fails("delete_on_close") ? -1 : system_calls::delete_on_close(fd, wanted);
  }

  int rename(const wchar_t* from, const wchar_t* to) override {
    ++renames;
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return fails("rename") ? -1 : system_calls::rename(from, to);
  }

  int replace(const wchar_t* target, const wchar_t* fresh) override {
    ++renames;
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return fails("replace") ? -1 : system_calls::replace(target, fresh);
  }
#else
  int renameat(int from_directory, const char* from, int to_directory, const char* to,
               unsigned flags) override {
    ++renames;
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return fails("renameat") ? -1
                             : system_calls::renameat(from_directory, from, to_directory, to, flags);
  }

  int fchown(int fd, uid_t owner, gid_t group) override {
    if (fail_owner) {
      errno = EPERM;
      return -1;
    }
    return fails("fchown") ? -1 : system_calls::fchown(fd, owner, group);
  }

  int openat(int directory, const char* path, int flags, mode_t mode) override {
    const char* name = (flags & O_TMPFILE) == O_TMPFILE ? "openat_unnamed"
                       : (flags & O_EXCL) != 0          ? "openat_exclusive"
                                                        : "openat";
    return fails(name) ? -1 : system_calls::openat(directory, path, flags, mode);
  }
  int fstatat(int directory, const char* path, struct stat* status, int flags) override {
    return fails("fstatat") ? -1 : system_calls::fstatat(directory, path, status, flags);
  }
  ssize_t readlinkat(int directory, const char* path, char* buffer, std::size_t size) override {
    return fails("readlinkat") ? -1 : system_calls::readlinkat(directory, path, buffer, size);
  }
  int linkat(int from_directory, const char* from, int to_directory, const char* to,
             int flags) override {
    ++links;
    return fails("linkat") ? -1
                           : system_calls::linkat(from_directory, from, to_directory, to, flags);
  }
  int unlinkat(int directory, const char* path, int flags) override {
    return fails("unlinkat") ? -1 : system_calls::unlinkat(directory, path, flags);
  }
  int fchmod(int fd, mode_t mode) override {
    return fails("fchmod") ? -1 : system_calls::fchmod(fd, mode);
  }
  ssize_t flistxattr(int fd, char* names, std::size_t size) override {
    return fails("flistxattr") ? -1 : system_calls::flistxattr(fd, names, size);
  }
  ssize_t fgetxattr(int fd, const char* name, void* value, std::size_t size) override {
    return fails("fgetxattr") ? -1 : system_calls::fgetxattr(fd, name, value, size);
  }
  int fsetxattr(int fd, const char* name, const void* value, std::size_t size,
                int flags) override {
    return fails("fsetxattr") ? -1 : system_calls::fsetxattr(fd, name, value, size, flags);
  }
  int fremovexattr(int fd, const char* name) override {
    return fails("fremovexattr") ? -1 : system_calls::fremovexattr(fd, name);
  }
  int lock_open_file(int fd, struct flock* lock) override {
    return fails("lock_open_file") ? -1 : system_calls::lock_open_file(fd, lock);
  }
#endif

  int close(int fd) override {
    const int result = system_calls::close(fd);
    if (fd == output_fd) {
      ++output_closes;
      if (fail_close_of_output) {
        errno = EIO;
        return -1;
      }
    }
    return result;
  }

  int reads = 0;
  int writes = 0;
  int output_closes = 0;
  int renames = 0;
  int links = 0;
  int placings = 0;
  std::vector<std::string> placing_names;  // in the order made
  // Made from another thread than the one that made these calls.
  int reads_behind = 0;
  int writes_behind = 0;
  int interrupted_reads = 0;
  int interrupted_writes = 0;
  int output_fd = -1;
  struct reservation {
    off_t offset;
    off_t length;
  };
  std::vector<reservation> reservations;  // asked, whether granted or not

 private:
  static std::size_t capped(std::size_t size, std::size_t cap) {
    return cap != 0 && cap < size ? cap : size;
  }

  // Counts a placing and says whether it fails, errno set.
  bool fails(const char* name) {
    if (hook && hook_named == name) {
      std::exchange(hook, nullptr)();
    }
    ++placings;
    placing_names.emplace_back(name);
    if (placings == fail_placing || (!fail_named.empty() && fail_named == name)) {
      errno = placing_error;
      return true;
    }
    return false;
  }

  // Alternates: the first try of a call is interrupted, the retry goes through.
  bool interrupt_once(bool& pending_retry, int& interruptions) {
    if (!interrupt_calls) {
      return false;
    }
    pending_retry = !pending_retry;
    if (pending_retry) {
      ++interruptions;
      errno = EINTR;
      return true;
    }
    return false;
  }
  std::thread::id run_thread_ = std::this_thread::get_id();
  bool pending_read_retry_ = false;
  bool pending_write_retry_ = false;
};

// Changes the input after the first read, as another program might: cut
// to half or grown by a line, or, with `times_put_back`, its first bytes
// rewritten in place and its times set back to what they were (touch -r).
class changing_input_calls final : public platform::system_calls {
 public:
  // Reads of at most `read_size` bytes, so that a small file takes several.
  changing_input_calls(std::string path, std::size_t new_size, std::size_t read_size,
                       bool times_put_back = false)
      : path_(std::move(path)),
        new_size_(new_size),
        read_size_(read_size),
        times_put_back_(times_put_back) {}
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    const ssize_t got = system_calls::read(fd, buffer, std::min(size, read_size_));
    if (++reads == 1) {
      change();
    }
    return got;
  }
  int reads = 0;

 private:
  void change() const {
    if (!times_put_back_) {
      std::filesystem::resize_file(path_, new_size_);
      return;
    }
#if defined(_WIN32)
    const auto before = std::filesystem::last_write_time(path_);
    {
      std::fstream file(path_, std::ios::in | std::ios::out | std::ios::binary);
      file << std::string(16, '#');
    }
    std::filesystem::last_write_time(path_, before);
#else
    struct stat before {};
    ::stat(path_.c_str(), &before);
    const int fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string other(16, '#');
    if (fd >= 0 && ::pwrite(fd, other.data(), other.size(), 0) > 0) {
      const std::array<timespec, 2> times = {before.st_atim, before.st_mtim};
      ::futimens(fd, times.data());
    }
    if (fd >= 0) {
      ::close(fd);
    }
#endif
  }

  std::string path_;
  std::size_t new_size_;
  std::size_t read_size_;
  bool times_put_back_;
};

}  // namespace quodrel::testing
