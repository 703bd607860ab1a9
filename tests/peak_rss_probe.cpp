// peak_rss_probe REPORT PROGRAM [ARGS...]: runs PROGRAM and writes its peak
// memory in KiB to the file REPORT, as "resident N" and "own N"; exits with
// PROGRAM's status.
//
// "resident" is the peak resident set. Part of it are pages of the shared
// libraries, which the kernel maps in batches around each fault, as many as
// happen to be cached: that part varies by tens of pages from one run of the
// same input to the next. "own" leaves them out: the peak resident set less
// the file pages still mapped when the program exits (file pages are only
// ever added during a run), which is the memory the program itself uses.
//
// The program is traced and stopped as it exits, before its memory is torn
// down, to read those figures; it runs through this small process because a
// child forked from the test would carry the test's own peak across exec.
#include <sys/personality.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct memory_figures {
  long peak_kib = -1;  // VmHWM
  long file_kib = -1;  // RssFile
};

memory_figures read_figures(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  memory_figures figures;
  std::FILE* status = std::fopen(path, "r");
  if (status == nullptr) {
    return figures;
  }
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    std::sscanf(line, "VmHWM: %ld", &figures.peak_kib);
    std::sscanf(line, "RssFile: %ld", &figures.file_kib);
  }
  std::fclose(status);
  return figures;
}

bool is_exit_stop(int status) {
  return WIFSTOPPED(status) && (status >> 16) == PTRACE_EVENT_EXIT;
}

}  // namespace

int main(int argc, char** argv) {
  constexpr int first_program_arg = 2;
  constexpr int usage_status = 2;
  if (argc <= first_program_arg) {
    std::fputs("usage: peak_rss_probe REPORT PROGRAM [ARGS...]\n", stderr);
    return usage_status;
  }
  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    // Fixed library addresses make the batches mapped around faults repeat.
    ::personality(ADDR_NO_RANDOMIZE);
    ::execv(argv[first_program_arg], argv + first_program_arg);
    ::_exit(EXIT_FAILURE);
  }
  if (child < 0) {
    return EXIT_FAILURE;
  }
  memory_figures figures;
  int status = 0;
  bool options_set = false;
  while (::waitpid(child, &status, 0) == child && WIFSTOPPED(status)) {
    int pass_signal = 0;
    if (!options_set) {
      // The first stop is the exec.
      ::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT);
      options_set = true;
    } else if (is_exit_stop(status)) {
      figures = read_figures(child);
    } else {
      pass_signal = WSTOPSIG(status);
    }
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(pass_signal)));
  }
  if (figures.peak_kib < 0 || figures.file_kib < 0) {
    std::fputs("peak_rss_probe: could not read the memory of the stopped program\n", stderr);
    return EXIT_FAILURE;
  }
  std::FILE* report = std::fopen(argv[1], "w");
  if (report == nullptr ||
      std::fprintf(report, "resident %ld\nown %ld\n", figures.peak_kib,
                   figures.peak_kib - figures.file_kib) < 0 ||
      std::fclose(report) != 0) {
    return EXIT_FAILURE;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : EXIT_FAILURE;
}
