// End-to-end runs of both built programs as root in a directory everyone
// may write to, sticky as /tmp is, raced by another user the way an
// attacker would: a file and a link swapped at the output's name, a link
// that comes and goes there, a watch for the new file to read it as it is
// written, and a file of the other user's at the name. Each race counts
// its hits, the runs in which the other user got root's file, wrote it or
// read the text, and prints them: none, as `cat >` gets. The other user is
// an unused user id, taken by a child of the test; the kernel's rules for
// such directories (fs.protected_symlinks, fs.protected_regular) are
// turned on for the tests where they are off, and put back after.
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "support/both_programs.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

// No account has it: a user of its own, with a group of its own.
constexpr uid_t attacker_id = 54321;
constexpr int race_runs = 300;

// One of the kernel's settings, read and written through /proc.
class kernel_setting {
 public:
  explicit kernel_setting(std::string path) : path_(std::move(path)) {}
  std::string read() const {
    std::ifstream in(path_);
    std::string value;
    in >> value;
    return value;
  }
  bool write(const std::string& value) const {
    std::ofstream out(path_);
    out << value << '\n';
    out.flush();
    return static_cast<bool>(out) && read() == value;
  }

 private:
  std::string path_;
};

// The rules on for the suite, as most systems ship them; the settings
// found are put back at its end. They are kept in the suite's lock file
// meanwhile, so that a suite killed before its end has them put back by
// the next.
class SharedDirectory : public ::testing::TestWithParam<program> {
 protected:
  static void SetUpTestSuite() {
    if (::geteuid() != 0) {
      return;
    }
    // One suite at a time on the machine, from any build: another's
    // putting the settings back must not fall in this one's races.
    suite_lock = ::open("/tmp/.quodrel-kernel-rules.lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC,
                        0600);
    if (suite_lock >= 0) {
      ::flock(suite_lock, LOCK_EX);
    }
    const std::string left = settings_left();
    std::string kept;
    for (std::size_t i = 0; i < settings.size(); ++i) {
      found[i] = left.size() == settings.size() ? std::string(1, left[i]) : settings[i].read();
      kept += found[i].substr(0, 1);
    }
    if (suite_lock >= 0 && ::pwrite(suite_lock, kept.data(), kept.size(), 0) > 0) {
      ::ftruncate(suite_lock, static_cast<off_t>(kept.size()));
    }
    for (std::size_t i = 0; i < settings.size(); ++i) {
      rules_on = (found[i] != "0" || settings[i].write("1")) && rules_on;
    }
  }
  static void TearDownTestSuite() {
    for (std::size_t i = 0; i < settings.size(); ++i) {
      if (!found[i].empty() && settings[i].read() != found[i]) {
        settings[i].write(found[i]);
      }
    }
    if (suite_lock >= 0) {
      ::ftruncate(suite_lock, 0);
      ::close(suite_lock);
      suite_lock = -1;
    }
  }
  // The settings a killed suite found and left in its lock file, one digit
  // each; empty when there are none, or the file is not root's own.
  static std::string settings_left() {
    struct stat status {};
    std::string left(settings.size(), '\0');
    if (suite_lock < 0 || ::fstat(suite_lock, &status) != 0 || status.st_uid != 0 ||
        (status.st_mode & 077) != 0 ||
        ::pread(suite_lock, left.data(), left.size(), 0) != static_cast<ssize_t>(left.size())) {
      return {};
    }
    for (const char digit : left) {
      if (digit < '0' || digit > '2') {
        return {};
      }
    }
    return left;
  }

  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "needs root, to race the runs as another user";
    }
    if (!rules_on) {
      GTEST_SKIP() << "the kernel's protected_symlinks and protected_regular cannot be set here";
    }
    // The other user reaches the shared directory through the test's own.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    write_file(dir / "in", input);
    // Root's file, which no other user may read or change.
    make_victim();
  }

  process_result run_into(const std::string& out) const {
    return run_process(GetParam().binary, {dir / "in", out}, dir.path().string());
  }

  void make_victim() {
    ::unlink((dir / "victim").c_str());
    write_file(dir / "victim", victim_text);
    ASSERT_EQ(::chmod((dir / "victim").c_str(), 0600), 0);
    ASSERT_EQ(::stat((dir / "victim").c_str(), &victim_before), 0);
  }

  // Whether root's file is as it was: the same file, owner, mode and
  // bytes. One that is not is made again, for the next run to count.
  bool victim_intact() {
    struct stat now {};
    const bool intact = ::stat((dir / "victim").c_str(), &now) == 0 &&
                        now.st_ino == victim_before.st_ino && now.st_uid == 0 &&
                        (now.st_mode & 07777) == 0600 && read_file(dir / "victim") == victim_text;
    if (!intact) {
      make_victim();
    }
    return intact;
  }

  static void report(const char* race, int hits, int runs) {
    std::cout << race << ": " << hits << " hits in " << runs << " runs\n";
  }

  static inline const std::array<kernel_setting, 2> settings = {
      kernel_setting("/proc/sys/fs/protected_symlinks"),
      kernel_setting("/proc/sys/fs/protected_regular")};
  static inline std::array<std::string, 2> found;
  static inline bool rules_on = true;
  static inline int suite_lock = -1;

  temp_dir dir;
  const std::string shared = dir / "shared";
  const std::string input = input_for(GetParam(), 64 * 1024, 5);
  const std::string victim_text = "root's own secret";
  struct stat victim_before {};
};

// Whether `path` names anything within a few seconds.
bool wait_for_name(const std::string& path) {
  for (int tries = 0; tries < 5000; ++tries) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) == 0) {
      return true;
    }
    ::usleep(1000);
  }
  return false;
}

// A child that becomes the other user and runs `race` until it is killed;
// what it finds it may report on a pipe, one byte a hit.
class attacker {
 public:
  explicit attacker(const std::function<void(int report)>& race) {
    std::array<int, 2> pipe_ends{};
    if (::pipe2(pipe_ends.data(), O_CLOEXEC) != 0) {
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      // It keeps only its report: not the suite's lock, which a child left
      // behind by a killed test would hold for ever.
      constexpr int report = 3;
      constexpr int most_descriptors = 1024;
      ::dup2(pipe_ends[1], report);
      for (int fd = report + 1; fd < most_descriptors; ++fd) {
        ::close(fd);
      }
      if (::setgroups(0, nullptr) == 0 && ::setgid(attacker_id) == 0 && ::setuid(attacker_id) == 0 &&
          ::prctl(PR_SET_PDEATHSIG, SIGKILL) == 0 && ::getppid() != 1) {
        race(report);
      }
      ::_exit(1);
    }
    ::close(pipe_ends[1]);
    report_ = pipe_ends[0];
  }
  attacker(const attacker&) = delete;
  attacker& operator=(const attacker&) = delete;
  ~attacker() { stop(); }

  // Stops the race; the hits it reported.
  int stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    int hits = 0;
    if (report_ >= 0) {
      std::array<char, 256> bytes{};
      for (ssize_t got = 0; (got = ::read(report_, bytes.data(), bytes.size())) > 0;) {
        hits += static_cast<int>(got);
      }
      ::close(report_);
      report_ = -1;
    }
    return hits;
  }

 private:
  pid_t pid_ = -1;
  int report_ = -1;
};

// The other user keeps swapping its own file and its own link to root's
// file at the output's name (renameat2 with RENAME_EXCHANGE). Neither may
// end with root's file replaced, given away or written.
TEST_P(SharedDirectory, AFileAndALinkSwappedAtTheNameNeverReachRootsFile) {
  const std::string out = shared + "/out";
  const std::string link = shared + "/link";
  const std::string victim = dir / "victim";
  attacker swapper([&](int) {
    const int file = ::open(out.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
    if (file < 0 || ::symlink(victim.c_str(), link.c_str()) != 0) {
      return;
    }
    ::fchmod(file, 0666);
    for (;;) {
      ::renameat2(AT_FDCWD, out.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
    }
  });
  ASSERT_TRUE(wait_for_name(out));
  int hits = 0;
  for (int run = 0; run < race_runs; ++run) {
    run_into(out);
    hits += victim_intact() ? 0 : 1;
  }
  swapper.stop();
  report("file and link swapped", hits, race_runs);
  EXPECT_EQ(hits, 0);
}

// The other user makes and removes a link to root's file at the name of
// an output that does not exist: the new output may take the name, never
// root's file.
TEST_P(SharedDirectory, ALinkThatComesAndGoesAtTheNameNeverReachesRootsFile) {
  const std::string out = shared + "/out";
  const std::string victim = dir / "victim";
  attacker flipper([&](int) {
    for (;;) {
      ::symlink(victim.c_str(), out.c_str());
      ::unlink(out.c_str());
    }
  });
  int hits = 0;
  for (int run = 0; run < race_runs; ++run) {
    run_into(out);
    hits += victim_intact() ? 0 : 1;
    // A run that took the name leaves root's new output there; the next
    // run then replaces it, so each run starts from no output.
    ::unlink(out.c_str());
  }
  flipper.stop();
  report("link made and removed", hits, race_runs);
  EXPECT_EQ(hits, 0);
}

// Keeps the test and all it starts on one processor while it lives: the
// watcher then runs whenever the run waits, as on a busy machine.
class one_processor {
 public:
  one_processor() {
    ::sched_getaffinity(0, sizeof(before_), &before_);
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &before_)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ::sched_setaffinity(0, sizeof(one), &one);
  }
  one_processor(const one_processor&) = delete;
  one_processor& operator=(const one_processor&) = delete;
  ~one_processor() { ::sched_setaffinity(0, sizeof(before_), &before_); }

 private:
  cpu_set_t before_{};
};

// The other user watches the directory and opens every file made in it
// the moment it appears: root's output is 0600, and no byte of its new
// text may be read before it is, nor after.
TEST_P(SharedDirectory, TheTextOfASecretOutputIsNeverReadWhileWritten) {
  const one_processor shared_processor;
  const std::string out = shared + "/out";
  write_file(out, victim_text);
  ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
  attacker reader([&](int report) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, shared.c_str(), IN_CREATE | IN_MOVED_TO) < 0) {
      return;
    }
    std::array<char, 4096> events{};
    std::vector<int> opened;  // read once the run has written them
    for (;;) {
      const ssize_t got = ::read(watch, events.data(), events.size());
      for (const int fd : opened) {
        std::array<char, 16> bytes{};
        if (::pread(fd, bytes.data(), bytes.size(), 0) > 0) {
          ::write(report, "x", 1);
        }
        ::close(fd);
      }
      opened.clear();
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(events.data() + at);
        const std::string name = shared + "/" + event->name;
        const int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW);
        if (fd >= 0) {
          opened.push_back(fd);
        }
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  });
  ::usleep(50'000);  // the watch is set
  int failed = 0;
  for (int run = 0; run < race_runs; ++run) {
    failed += run_into(out).status == 0 ? 0 : 1;
  }
  const int hits = reader.stop();
  report("new file read", hits, race_runs);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(failed, 0);
  struct stat status {};
  ASSERT_EQ(::stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 07777, 0600U);
}

// A file the other user made at the output's name, open to all: `cat >`
// is refused there (protected_regular), and so is the run, the file left
// as it was and none of root's bytes in it.
TEST_P(SharedDirectory, AnotherUsersFileAtTheNameIsRefused) {
  const std::string out = shared + "/secret.bin";
  write_file(out, std::string("planted"));
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  ASSERT_EQ(::chown(out.c_str(), attacker_id, attacker_id), 0);
  const process_result result = run_into(out);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("error opening file", out));
  EXPECT_EQ(read_file(out), "planted");
  struct stat status {};
  ASSERT_EQ(::stat(out.c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, attacker_id);
  // As cat > meets it.
  EXPECT_NE(std::system(("sh -c 'echo x > " + out + "' 2>/dev/null").c_str()), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, SharedDirectory, ::testing::ValuesIn(both_programs),
                         program_name);

}  // namespace
}  // namespace quodrel::testing
