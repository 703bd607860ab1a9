// End-to-end runs of both built programs stopped by a signal: SIGINT,
// SIGTERM and SIGHUP end the run by the signal, its new file gone and an
// existing output kept; at any moment, from the very start, the output is
// the older file or the whole new one; one stopped after it closed its
// output keeps it; and large outputs stopped while helper threads write are
// never left cut or lengthened. Each case runs for both programs: quodrel on
// bytes, unquodrel on the text of bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/both_programs.hpp"
#include "support/descriptor.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The threads of a running process, read from the system.
std::size_t thread_count(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    ++count;
  }
  return count;
}

// Whether the process still has `path` open.
bool has_open(pid_t pid, const fs::path& path) {
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored) == path) {
      return true;
    }
  }
  return false;
}

template <typename Condition>
bool wait_until(Condition&& condition) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

void write_all(int fd, const std::string& text) {
  for (std::size_t done = 0; done < text.size();) {
    const ssize_t put = ::write(fd, text.data() + done, text.size() - done);
    ASSERT_GT(put, 0) << std::strerror(errno);
    done += static_cast<std::size_t>(put);
  }
}

// A run is stopped while its input still arrives: the input is a named pipe
// the test feeds, so the run waits for more at a moment the test chooses.
class Interrupts : public ::testing::TestWithParam<program> {
 protected:
  // Larger than a read chunk of the file layer, so that the first read is
  // full and the helper threads start.
  static constexpr int pipe_size = 1 << 20;

  void SetUp() override {
    ::signal(SIGPIPE, SIG_IGN);
    ASSERT_EQ(::mkfifo((dir / "in").c_str(), 0600), 0);
  }

  // Starts the program on the pipe with `first` already in it (a writer is
  // open, so its open does not wait), then writes `rest` as it reads.
  void start(const std::string& first, const std::string& rest) {
    feed_.emplace(::open((dir / "in").c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_GE(::fcntl(feed_->fd(), F_SETPIPE_SZ, pipe_size), pipe_size);
    write_all(feed_->fd(), first);
    process_options options;
    options.directory = dir.path().string();
    child_.emplace(GetParam().binary, std::vector<std::string>{"in", "out"}, options);
    write_all(feed_->fd(), rest);
  }

  // What the output path is before a run: nothing, a file of its own, or a
  // file with a second name, which the run writes in place.
  enum class output_before { none, existing, hard_linked };
  void prepare(output_before before) const {
    fs::remove(dir / "out");
    fs::remove(dir / "other");
    if (before != output_before::none) {
      write_file(dir / "out", older);
    }
    if (before == output_before::hard_linked) {
      fs::create_hard_link(dir / "out", dir / "other");
    }
  }
  // A new file is gone with the run and an existing one kept; one written
  // in place is emptied, never cut and never past its written length, and
  // keeps both names.
  void expect_left_as_it_was(output_before before) const {
    switch (before) {
      case output_before::none:
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"in"});
        break;
      case output_before::existing:
        EXPECT_EQ(read_file(dir / "out"), older);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
        break;
      case output_before::hard_linked:
        EXPECT_EQ(fs::file_size(dir / "out"), 0U);
        EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);
        EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "other", "out"}));
        break;
    }
  }

  process_result stop(int signal_number) {
    process_result result = child_->stop_by(signal_number);
    feed_->close();
    return result;
  }

  temp_dir dir;
  const std::string older = "older";
  std::optional<descriptor> feed_;
  std::optional<child_process> child_;
};

// Whether the run has made the new file that takes the output's name once
// whole: ".out.quodrel-" and six characters.
bool new_file_made(const temp_dir& dir) {
  for (const std::string& name : names_in(dir.path())) {
    if (name.starts_with(".out.quodrel-")) {
      return true;
    }
  }
  return false;
}

TEST_P(Interrupts, RemoveTheNewFileKeepTheOutputAndEndTheRunByTheSignal) {
  // Enough for the output to pass the point where its writer thread starts.
  const std::string input = input_for(GetParam(), std::size_t{24} << 20, 9);
  struct row {
    const char* moment;
    std::size_t first;  // bytes in the pipe when the run starts
    std::size_t total;  // bytes fed before the signal
  };
  for (const row r : {row{"before_any_helper_thread", 1000, 1000},
                      row{"with_helper_threads", pipe_size, input.size()}}) {
    const bool threaded = r.total > r.first;
    if (threaded && std::thread::hardware_concurrency() < 2) {
      continue;  // one processor: the file layer starts no helper
    }
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
      for (const output_before before : {output_before::none, output_before::existing,
                                         output_before::hard_linked}) {
        SCOPED_TRACE(std::string(r.moment) + " signal " + std::to_string(signal_number) +
                     " output " + std::to_string(static_cast<int>(before)));
        prepare(before);
        start(input.substr(0, r.first), input.substr(r.first, r.total - r.first));
        // The run now waits for more input, its output created and, with
        // the whole input fed, partly written behind by a helper thread.
        ASSERT_TRUE(wait_until([&] {
          // Written in place, the file is emptied first, then grows.
          return (before == output_before::hard_linked ? fs::file_size(dir / "out") != older.size()
                                                       : new_file_made(dir)) &&
                 (!threaded || thread_count(child_->pid()) >= 2);
        }));
        if (!threaded) {
          EXPECT_EQ(thread_count(child_->pid()), 1U);
        }
        const process_result result = stop(signal_number);
        EXPECT_EQ(result.signal, signal_number);
        EXPECT_EQ(result.out, "");
        expect_left_as_it_was(before);
      }
    }
  }
}

// Once the output is written and closed, a run stopped while it prints its
// report keeps the output: it is whole. The report waits on a full pipe.
TEST_P(Interrupts, AfterTheOutputIsClosedKeepTheOutput) {
  fs::remove(dir / "in");
  const std::string input = input_for(GetParam(), 100000, 3);
  write_file(dir / "in", input);
  ASSERT_EQ(run_process(GetParam().binary, {"in", "expected"}, dir.path().string()).status, 0);
  const std::string expected = read_file(dir / "expected");

  std::array<int, 2> report_pipe{};
  ASSERT_EQ(::pipe2(report_pipe.data(), O_CLOEXEC | O_NONBLOCK), 0);
  const descriptor report_end(report_pipe[0]);
  descriptor program_end(report_pipe[1]);
  while (::write(program_end.fd(), "x", 1) == 1) {
  }
  ASSERT_EQ(::fcntl(program_end.fd(), F_SETFL, 0), 0);  // the program's write waits

  process_options options;
  options.directory = dir.path().string();
  options.standard_output = program_end.fd();
  child_process child(GetParam().binary, {"in", "out"}, options);
  program_end.close();
  ASSERT_TRUE(wait_until([&] {
    return fs::exists(dir / "out") && fs::file_size(dir / "out") == expected.size() &&
           !has_open(child.pid(), dir.path() / "out");
  }));
  const process_result result = child.stop_by(SIGTERM);
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_TRUE(read_file(dir / "out") == expected);
}

// Whatever moment a signal stops a run at, from its very start, the output
// is the older file or the whole new one, and no file of the run is left.
TEST_P(Interrupts, AtAnyMomentLeaveTheOldOutputOrTheWholeNewOne) {
  fs::remove(dir / "in");
  write_file(dir / "in", input_for(GetParam(), 200000, 17));
  ASSERT_EQ(run_process(GetParam().binary, {"in", "expected"}, dir.path().string()).status, 0);
  const std::string expected = read_file(dir / "expected");
  fs::remove(dir / "expected");
  const std::string older_file = "an older file";
  int stopped = 0;
  for (int i = 0; i < 60; ++i) {
    write_file(dir / "out", older_file);
    process_options options;
    options.directory = dir.path().string();
    child_process child(GetParam().binary, {"in", "out"}, options);
    std::this_thread::sleep_for(std::chrono::microseconds(25 * i));
    child.send(SIGTERM);
    const process_result result = child.finish();
    stopped += result.signal == SIGTERM ? 1 : 0;
    const std::string found = read_file(dir / "out");
    // Whole once renamed, even when the signal then ends the run before its report.
    EXPECT_TRUE(found == older_file || found == expected) << "delay " << i;
    EXPECT_TRUE(result.status == 0 || result.signal == SIGTERM) << "delay " << i;
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"})) << "delay " << i;
  }
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Interrupts, ::testing::ValuesIn(both_programs),
                         program_name);

// Large regular files, stopped by a signal while helper threads write:
// quodrel's writer, unquodrel's parts. An existing output is kept or
// replaced whole; a hard-linked one, written in place, is emptied or whole,
// never given back a length by a write that came after the emptying.
class StoppedWhileHelpersWrite : public ::testing::TestWithParam<program> {
 protected:
  static constexpr std::size_t input_size = std::size_t{40} << 20;

  void SetUp() override {
    write_file(dir / "in", input_for(GetParam(), input_size, 29));
    ASSERT_EQ(run_process(GetParam().binary, {"in", "expected"}, dir.path().string()).status, 0);
    expected_size = fs::file_size(dir / "expected");
  }

  temp_dir dir;
  const std::string older = "an older file";
  std::uintmax_t expected_size = 0;
};

TEST_P(StoppedWhileHelpersWrite, LeaveNoFileCutOrLengthened) {
  int stopped = 0;
  for (const bool hard_linked : {false, true}) {
    for (int delay_ms = 2; delay_ms <= 30; delay_ms += 4) {
      SCOPED_TRACE((hard_linked ? "hard-linked, " : "existing, ") + std::to_string(delay_ms) +
                   " ms");
      fs::remove(dir / "other");
      write_file(dir / "out", older);
      if (hard_linked) {
        fs::create_hard_link(dir / "out", dir / "other");
      }
      process_options options;
      options.directory = dir.path().string();
      child_process child(GetParam().binary, {"in", "out"}, options);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
      child.send(SIGTERM);
      const process_result result = child.finish();
      stopped += result.signal == SIGTERM ? 1 : 0;
      // Untouched when the signal came before the run opened it.
      const std::uintmax_t size = fs::file_size(dir / "out");
      const bool as_it_was = size == older.size() && read_file(dir / "out") == older;
      EXPECT_TRUE(as_it_was || size == expected_size || (hard_linked && size == 0)) << size;
      if (hard_linked) {
        EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);
      }
      EXPECT_EQ(names_in(dir.path()).size(), hard_linked ? 4U : 3U);
    }
  }
  EXPECT_GT(stopped, 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, StoppedWhileHelpersWrite, ::testing::ValuesIn(both_programs),
                         program_name);

}  // namespace
}  // namespace quodrel::testing
