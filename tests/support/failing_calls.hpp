// System calls for in-process runs that count what the file layer does and
// fail the chosen call, so that a test can reach every failure point of a run.
#pragma once

#include <cerrno>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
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
  // A new output takes its name by a rename, an existing one by ReplaceFileW.
  int rename(const wchar_t* from, const wchar_t* to) override {
    ++renames;
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return system_calls::rename(from, to);
  }

  int replace(const wchar_t* target, const wchar_t* fresh) override {
    ++renames;
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return system_calls::replace(target, fresh);
  }
#else
  int rename(const char* from, const char* to) override {
    ++renames;
    if (fail_rename) {
      errno = EIO;
      return -1;
    }
    return system_calls::rename(from, to);
  }

  int fchown(int fd, uid_t owner, gid_t group) override {
    if (fail_owner) {
      errno = EPERM;
      return -1;
    }
    return system_calls::fchown(fd, owner, group);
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

// Changes the input's size after the first read, as another program might:
// cut to half, or grown by a line.
class changing_input_calls final : public platform::system_calls {
 public:
  // Reads of at most `read_size` bytes, so that a small file takes several.
  changing_input_calls(std::string path, std::size_t new_size, std::size_t read_size)
      : path_(std::move(path)), new_size_(new_size), read_size_(read_size) {}
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    const ssize_t got = system_calls::read(fd, buffer, std::min(size, read_size_));
    if (++reads == 1) {
      std::filesystem::resize_file(path_, new_size_);
    }
    return got;
  }
  int reads = 0;

 private:
  std::string path_;
  std::size_t new_size_;
  std::size_t read_size_;
};

}  // namespace quodrel::testing
