// End-to-end runs of both built programs where the files are not plain
// paths: "-" and the file standard output goes to, a report that cannot be
// printed, a file-size limit, and runs stopped by a signal. Each case runs
// for both programs: quodrel on bytes, unquodrel on the text of bytes.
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
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A descriptor the test owns, closed when dropped.
class descriptor {
 public:
  explicit descriptor(int fd) : fd_(fd) {
    if (fd_ < 0) {
      throw std::system_error(errno, std::generic_category(), "open");
    }
  }
  descriptor(const descriptor&) = delete;
  descriptor& operator=(const descriptor&) = delete;
  ~descriptor() { close(); }
  int fd() const { return fd_; }
  void close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_;
};

descriptor open_for_reading(const std::string& path) {
  return descriptor(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}
// Opened where it stands, without truncating, as a shell's `1<>file` does.
descriptor open_for_writing(const std::string& path) {
  return descriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
}

// A directory with the program's input "in", and what a run from file to
// file makes of it: the output a run through the standard streams must
// match byte for byte, and its report.
class Streams : public ::testing::TestWithParam<program> {
 protected:
  void SetUp() override {
    write_file(dir / "in", input);
    const process_result reference = run({"in", "expected"});
    ASSERT_EQ(reference.status, 0) << reference.out;
    expected = read_file(dir / "expected");
    report = reference.out;
    fs::remove(dir / "expected");
  }

  process_result run(const std::vector<std::string>& args, process_options options = {}) const {
    options.directory = dir.path().string();
    return run_process(GetParam().binary, args, options);
  }
  // The same with standard input or standard output on a descriptor of the test's.
  process_result run_with_input(const std::vector<std::string>& args, const descriptor& in) const {
    process_options options;
    options.standard_input = in.fd();
    return run(args, options);
  }
  process_result run_with_output(const std::vector<std::string>& args, const descriptor& out) const {
    process_options options;
    options.standard_output = out.fd();
    return run(args, options);
  }

  // The expected output when the input is named `name` on the command line.
  std::string expected_from(const std::string& name) const {
    if (!GetParam().writes_header) {
      return expected;
    }
    return name + expected.substr(expected.find("\r\n"));
  }

  temp_dir dir;
  const std::string input = input_for(GetParam(), 300000, 5);
  std::string expected;
  std::string report;
};

TEST_P(Streams, DashAsOutputWritesStandardOutputAndReportsOnStandardError) {
  const process_result result = run({"in", "-"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.out == expected) << result.out.size() << " bytes, expected " << expected.size();
  EXPECT_EQ(result.err, report);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST_P(Streams, DashAsInputReadsStandardInputAndNamesItDash) {
  const descriptor in = open_for_reading(dir / "in");
  const process_result result = run_with_input({"-", "out"}, in);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, report);
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE(read_file(dir / "out") == expected_from("-"));
}

TEST_P(Streams, AFileNamedDashIsReachedThroughItsPath) {
  fs::rename(dir / "in", dir / "-");
  const process_result result = run({"./-", "out"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, report);
  EXPECT_TRUE(read_file(dir / "out") == expected_from("./-"));
}

// Standard output already open on a file: whatever names that file, the
// output goes through the descriptor from where it stands, so that what
// stood before it stays, and the report keeps out of it.
TEST_P(Streams, TheFileStandardOutputGoesToIsWrittenFromWhereItStands) {
  for (const std::string name : {"-", "/dev/stdout", "out"}) {
    write_file(dir / "out", std::string("kept\n"));
    const descriptor out = open_for_writing(dir / "out");
    ASSERT_EQ(::lseek(out.fd(), 0, SEEK_END), 5);
    const process_result result = run_with_output({"in", name}, out);
    EXPECT_EQ(result.status, 0) << name;
    EXPECT_EQ(result.err, report) << name;
    EXPECT_TRUE(read_file(dir / "out") == "kept\n" + expected) << name;
  }
}

TEST_P(Streams, ThroughAPipelineOfBothPrograms) {
  const std::string script = std::string("cat in | ") + QUODREL_BINARY + " - - | " +
                             UNQUODREL_BINARY + " - - > back";
  process_options options;
  options.directory = dir.path().string();
  const process_result result = run_process("/bin/sh", {"-c", script}, options);
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string back = read_file(dir / "back");
  ASSERT_GE(back.size(), input.size());
  EXPECT_LE(back.size(), input.size() + 1);  // the one zero byte the format cannot tell
  EXPECT_TRUE(back.compare(0, input.size(), input) == 0);
}

// The input as standard input or as the file standard output goes to: the
// run is refused before anything is written, and the input stays whole.
TEST_P(Streams, SameFileThroughAStandardStreamIsRefused) {
  {
    const descriptor in = open_for_reading(dir / "in");
    const process_result result = run_with_input({"-", "in"}, in);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, quoted_message("error opening file", "in"));
  }
  for (const std::string name : {"-", "/dev/stdout"}) {
    const descriptor out = open_for_writing(dir / "in");
    const process_result result = run_with_output({"in", name}, out);
    EXPECT_EQ(result.status, 1) << name;
    EXPECT_EQ(result.err, quoted_message("error opening file", name)) << name;
  }
  EXPECT_TRUE(read_file(dir / "in") == input);
}

TEST_P(Streams, AFailedWriteToStandardOutputIsReportedOnStandardError) {
  const descriptor full = open_for_writing("/dev/full");
  const process_result result = run_with_output({"in", "-"}, full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, quoted_message("error writing file", "-"));
}

TEST_P(Streams, AReportThatCannotBePrintedFailsTheRunButKeepsTheOutput) {
  const descriptor full = open_for_writing("/dev/full");
  const process_result result = run_with_output({"in", "out"}, full);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "\n?error writing report\n");
  EXPECT_TRUE(read_file(dir / "out") == expected);
}

TEST_P(Streams, AFileSizeLimitIsAWriteError) {
  for (const rlim_t limit : {rlim_t{1}, rlim_t{4096}, rlim_t{100000}}) {
    process_options options;
    options.file_size_limit = limit;
    const process_result result = run({"in", "out"}, options);
    EXPECT_EQ(result.signal, 0) << limit;
    EXPECT_EQ(result.status, 1) << limit;
    EXPECT_EQ(result.out, quoted_message("error writing file", "out")) << limit;
    EXPECT_FALSE(fs::exists(dir / "out")) << limit;
  }
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Streams, ::testing::ValuesIn(both_programs),
                         program_name);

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
    child_->send(signal_number);
    process_result result = child_->finish();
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
  child.send(SIGTERM);
  const process_result result = child.finish();
  EXPECT_EQ(result.signal, SIGTERM);
  EXPECT_TRUE(read_file(dir / "out") == expected);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Interrupts, ::testing::ValuesIn(both_programs),
                         program_name);

}  // namespace
}  // namespace quodrel::testing
