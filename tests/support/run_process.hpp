// Runs a program with arguments in a chosen directory and collects what it
// printed on each stream and how it ended. A test may give the program's
// standard input and output as descriptors of its own, limit the size of
// the files it writes, and signal it while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <string>
#include <system_error>
#include <vector>

#include "support/sanitizers.hpp"

namespace quodrel::testing {

// How long a program stopped by a signal may stay silent before the signal
// is sent again, where the sanitizer may have held it back.
inline constexpr int resend_after_ms = 500;

struct process_result {
  int status = -1;  // exit status, or -1 when the program did not exit normally
  int signal = 0;   // the signal that ended it, or 0
  std::string out;  // empty when standard output was the test's own descriptor
  std::string err;
};

struct process_options {
  std::string directory = ".";
  int standard_input = -1;   // the program's standard input; -1: the test's own
  int standard_output = -1;  // the program's standard output; -1: a pipe, collected
  rlim_t file_size_limit = RLIM_INFINITY;
};

class child_process {
 public:
  child_process(const std::string& program, const std::vector<std::string>& args,
                const process_options& options = {}) {
    std::array<int, 2> out_pipe{-1, -1};
    std::array<int, 2> err_pipe{};
    if ((options.standard_output < 0 && ::pipe2(out_pipe.data(), O_CLOEXEC) != 0) ||
        ::pipe2(err_pipe.data(), O_CLOEXEC) != 0) {
      throw std::system_error(errno, std::generic_category(), "pipe");
    }
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& word : words) {
      argv.push_back(word.data());
    }
    argv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
      // As a shell starts a program: signals the test ignores are not
      // ignored by the program.
      for (const int signal_number : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGXFSZ}) {
        ::signal(signal_number, SIG_DFL);
      }
      // A run ended by a signal that dumps core (SIGQUIT) leaves no core
      // among the files a test looks at.
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      if (options.standard_input >= 0) {
        ::dup2(options.standard_input, STDIN_FILENO);
      }
      ::dup2(options.standard_output >= 0 ? options.standard_output : out_pipe[1], STDOUT_FILENO);
      ::dup2(err_pipe[1], STDERR_FILENO);
      const rlimit limit{options.file_size_limit, options.file_size_limit};
      if (::chdir(options.directory.c_str()) == 0 && ::setrlimit(RLIMIT_FSIZE, &limit) == 0) {
        ::execv(program.c_str(), argv.data());
      }
      ::_exit(127);
    }
    if (out_pipe[1] >= 0) {
      ::close(out_pipe[1]);
    }
    ::close(err_pipe[1]);
    streams_ = {pollfd{out_pipe[0], POLLIN, 0}, pollfd{err_pipe[0], POLLIN, 0}};
  }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;
  ~child_process() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      finish();
    }
  }

  pid_t pid() const { return pid_; }
  void send(int signal_number) const { ::kill(pid_, signal_number); }

  // Sends the signal, then finishes. Under ThreadSanitizer a signal that
  // comes as the program enters a system call is handed to its handler only
  // once the call returns, and a read of an empty pipe or a write to a full
  // one, held open by the test, never returns: there the signal is sent
  // again until the program ends. Built plainly, the first one ends it.
  process_result stop_by(int signal_number) {
    send(signal_number);
    return finish(sanitizer_defers_signals ? signal_number : 0);
  }

  // Reads both streams to their end, then waits for the program to end;
  // with `resend_signal`, sends it again each time the program has been
  // silent for a while.
  process_result finish(int resend_signal = 0) {
    process_result result;
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    int open_streams = 0;
    for (const pollfd& stream : streams_) {
      open_streams += stream.fd >= 0 ? 1 : 0;
    }
    const int wait_ms = resend_signal != 0 ? resend_after_ms : -1;
    while (open_streams > 0) {
      const int ready = ::poll(streams_.data(), streams_.size(), wait_ms);
      if (ready == 0) {
        send(resend_signal);
        continue;
      }
      if (ready < 0) {
        break;
      }
      for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (streams_[i].fd < 0 || streams_[i].revents == 0) {
          continue;
        }
        std::array<char, 4096> chunk{};
        const ssize_t got = ::read(streams_[i].fd, chunk.data(), chunk.size());
        if (got > 0) {
          sinks[i]->append(chunk.data(), static_cast<std::size_t>(got));
        } else {
          ::close(streams_[i].fd);
          streams_[i].fd = -1;
          --open_streams;
        }
      }
    }
    int wait_status = 0;
    ::waitpid(pid_, &wait_status, 0);
    pid_ = -1;
    if (WIFEXITED(wait_status)) {
      result.status = WEXITSTATUS(wait_status);
    } else if (WIFSIGNALED(wait_status)) {
      result.signal = WTERMSIG(wait_status);
    }
    return result;
  }

 private:
  pid_t pid_ = -1;
  std::array<pollfd, 2> streams_{};
};

inline process_result run_process(const std::string& program, const std::vector<std::string>& args,
                                  const std::string& directory = ".") {
  process_options options;
  options.directory = directory;
  return child_process(program, args, options).finish();
}

inline process_result run_process(const std::string& program, const std::vector<std::string>& args,
                                  const process_options& options) {
  return child_process(program, args, options).finish();
}

}  // namespace quodrel::testing
