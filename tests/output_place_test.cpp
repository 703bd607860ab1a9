// Where a run's output is written, for both programs in-process: the file
// the first open reached is the file replaced, whatever another program
// does to the names meanwhile; the kernel's rules for sticky directories,
// as the run applies them itself; and what each failure to make the new
// file leaves: the old output untouched, or written in place only where
// it cannot be replaced.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/in_process_run.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string older = "an older file";
const std::string victim_text = "a file the run must not touch";

class OutputPlace : public ::testing::TestWithParam<run_program> {
 protected:
  void SetUp() override {
    const bytes data = mixed_input(5000);
    write_file(dir / "in", GetParam() == run_program::quodrel ? std::string(data.begin(), data.end())
                                                            : encoded_text(data));
    write_file(dir / "victim", victim_text);
  }

  run_outcome run(failing_calls& calls) const { return run_with(calls, dir, GetParam()); }
  std::string message(const char* lead) const {
    return std::string("\n?") + lead + " \"" + (dir / "out") + "\"\n";
  }
  ino_t inode_of(const std::string& name) const {
    struct stat status {};
    return ::lstat((dir / name).c_str(), &status) == 0 ? status.st_ino : 0;
  }
  // No file of the run is left: only these names.
  void expect_names(std::vector<std::string> names) const {
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names_in(dir.path()), names);
  }

  temp_dir dir;
};

// What another program does to the names, at which call of the run, and
// the message the run ends with: the open error before the writing, the
// write error after it. Every file is then as the other program left it.
struct name_change {
  const char* name;
  bool output_exists;
  const char* at_call;
  void (*change)(const temp_dir& dir);
  const char* message;
};


const name_change name_changes[] = {
    {"output_swapped_for_a_link_while_found", true, "fstatat",
     [](const temp_dir& dir) {
       fs::remove(dir / "out");
       fs::create_symlink("victim", dir.path() / "out");
     },
     "error opening file"},
    {"output_swapped_for_another_file_while_found", true, "fstatat",
     [](const temp_dir& dir) {
       fs::remove(dir / "out");
       write_file(dir / "out", older);
     },
     "error opening file"},
    {"output_swapped_for_a_link_once_written", true, "linkat",
     [](const temp_dir& dir) {
       fs::remove(dir / "out");
       fs::create_symlink("victim", dir.path() / "out");
     },
     "error writing file"},
    {"link_made_at_a_new_outputs_name_before_the_rename", false, "renameat",
     [](const temp_dir& dir) { fs::create_symlink("victim", dir.path() / "out"); },
     "error writing file"},
    {"file_made_at_a_new_outputs_name_while_found", false, "fstatat",
     [](const temp_dir& dir) { write_file(dir / "out", older); }, "error opening file"},
};

TEST_P(OutputPlace, ANameChangedUnderTheRunFailsItAndLeavesEveryFile) {
  for (const name_change& c : name_changes) {
    SCOPED_TRACE(c.name);
    fs::remove(dir / "out");
    if (c.output_exists) {
      write_file(dir / "out", older);
    }
    failing_calls calls;
    calls.hook_named = c.at_call;
    calls.hook = [&] { c.change(dir); };
    const run_outcome outcome = run(calls);
    EXPECT_EQ(calls.hook, nullptr);  // the change was made
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.console.out_text, message(c.message));
    EXPECT_EQ(read_file(dir / "victim"), victim_text);
    if (fs::is_symlink(dir / "out")) {
      EXPECT_EQ(fs::read_symlink(dir / "out"), "victim");
    } else {
      EXPECT_EQ(read_file(dir / "out"), older);
    }
    expect_names({"in", "out", "victim"});
  }
}

// A link whose target is swapped while the link is read: the file the
// link leads to by then is not the one the first open reached.
TEST_P(OutputPlace, ALinksTargetSwappedWhileTheLinkIsReadFailsTheRun) {
  write_file(dir / "other", older);
  fs::create_symlink("other", dir.path() / "out");
  failing_calls calls;
  calls.hook_named = "readlinkat";
  calls.hook = [&] {
    fs::remove(dir / "other");
    write_file(dir / "other", older);
  };
  const run_outcome outcome = run(calls);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.console.out_text, message("error opening file"));
  EXPECT_EQ(read_file(dir / "other"), older);
  EXPECT_TRUE(fs::is_symlink(dir / "out"));
  expect_names({"in", "other", "out", "victim"});
}

// How a failure of one call that makes the new file ends the run, for an
// existing output and for a new one.
enum class ending { open_error, in_place, replaced };

struct making_failure {
  const char* call;
  int error;
  ending existing;  // over an existing output
  ending fresh;     // for a new one
};

void PrintTo(const making_failure& f, std::ostream* out) {
  *out << f.call << " " << std::strerror(f.error);
}

const making_failure making_failures[] = {
    // No room, no inodes, a quota, too many files: the run ends, the old
    // output untouched.
    {"openat_unnamed", ENOSPC, ending::open_error, ending::open_error},
    {"openat_unnamed", EDQUOT, ending::open_error, ending::open_error},
    {"openat_unnamed", EMFILE, ending::open_error, ending::open_error},
    {"openat_unnamed", ENFILE, ending::open_error, ending::open_error},
    {"openat_unnamed", ENAMETOOLONG, ending::open_error, ending::open_error},
    // A directory that refuses new files by its permissions.
    {"openat_unnamed", EACCES, ending::in_place, ending::open_error},
    // A file system without unnamed files: a named new file instead.
    {"openat_unnamed", EOPNOTSUPP, ending::replaced, ending::replaced},
    {"fchmod", EIO, ending::open_error, ending::replaced},
    {"fremovexattr", EIO, ending::open_error, ending::replaced},
    {"flistxattr", EIO, ending::open_error, ending::replaced},
    {"linkat", ENOSPC, ending::open_error, ending::open_error},
};

TEST_P(OutputPlace, EachFailureToMakeTheNewFileEndsAsItMust) {
  for (const making_failure& f : making_failures) {
    for (const bool exists : {true, false}) {
      SCOPED_TRACE(::testing::PrintToString(f) + (exists ? " existing" : " new"));
      fs::remove(dir / "out");
      if (exists) {
        write_file(dir / "out", older);
      }
      const ino_t before = inode_of("out");
      failing_calls calls;
      calls.fail_named = f.call;
      calls.placing_error = f.error;
      const run_outcome outcome = run(calls);
      const ending wanted = exists ? f.existing : f.fresh;
      // A failed naming comes after the writing.
      const bool after_writing = std::string_view(f.call) == "linkat";
      if (wanted == ending::open_error) {
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.console.out_text,
                  message(after_writing ? "error writing file" : "error opening file"));
        if (exists) {
          EXPECT_EQ(read_file(dir / "out"), older);
          EXPECT_EQ(inode_of("out"), before);
          expect_names({"in", "out", "victim"});
        } else {
          expect_names({"in", "victim"});
        }
        continue;
      }
      EXPECT_EQ(outcome.status, 0) << outcome.console.out_text;
      EXPECT_NE(read_file(dir / "out"), older);
      EXPECT_EQ(inode_of("out") == before, wanted == ending::in_place);
      expect_names({"in", "out", "victim"});
    }
  }
}

// The kernel's rules for sticky directories, as the run applies them
// itself after the first open (the seam sets how strictly): in a sticky
// directory others may write, a file of a third user is not written and
// a link of one is not followed. The root of the test stands for the
// run's user; the file's and the link's owner is another.
class StickyRules : public OutputPlace {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) {
      GTEST_SKIP() << "only the superuser can give the shared files another owner";
    }
    OutputPlace::SetUp();
  }
  // A sticky directory that everyone, or only its group, may write to.
  std::string shared_directory(mode_t mode) const {
    const std::string shared = dir / "shared";
    fs::remove_all(shared);
    EXPECT_EQ(::mkdir(shared.c_str(), 0700), 0);
    EXPECT_EQ(::chmod(shared.c_str(), mode), 0);
    return shared;
  }
  run_outcome run_into(const std::string& out, int level) const {
    failing_calls calls;
    calls.sticky_level = level;
    return run_between(calls, dir / "in", out, GetParam());
  }

  static constexpr uid_t other_user = 54321;
};

TEST_P(StickyRules, AThirdUsersFileIsWrittenOnlyWhereTheRuleAllows) {
  struct row {
    mode_t directory;
    int level;
    bool refused;
  };
  for (const row r : {row{01777, 1, true}, row{01777, 2, true}, row{01777, 0, false},
                      row{01770, 1, false}, row{01770, 2, true}, row{00777, 2, false}}) {
    SCOPED_TRACE(std::to_string(r.directory) + " level " + std::to_string(r.level));
    const std::string out = shared_directory(r.directory) + "/out";
    write_file(out, older);
    ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
    ASSERT_EQ(::chown(out.c_str(), other_user, other_user), 0);
    const run_outcome outcome = run_into(out, r.level);
    EXPECT_EQ(outcome.status, r.refused ? 1 : 0);
    EXPECT_EQ(read_file(out) == older, r.refused);
    struct stat status {};
    ASSERT_EQ(::stat(out.c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, other_user);
  }
}

TEST_P(StickyRules, AThirdUsersLinkIsNotFollowed) {
  const std::string shared = shared_directory(01777);
  const std::string out = shared + "/out";
  fs::create_symlink(dir / "victim", out);
  ASSERT_EQ(::lchown(out.c_str(), other_user, other_user), 0);
  const run_outcome outcome = run_into(out, 1);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(read_file(dir / "victim"), victim_text);
  EXPECT_TRUE(fs::is_symlink(out));
  // The run's own link, and one of the directory's owner, are followed.
  ASSERT_EQ(::lchown(out.c_str(), 0, 0), 0);
  EXPECT_EQ(run_into(out, 1).status, 0);
  EXPECT_NE(read_file(dir / "victim"), victim_text);
  EXPECT_TRUE(fs::is_symlink(out));
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, OutputPlace,
                         ::testing::Values(run_program::quodrel, run_program::unquodrel),
                         [](const auto& param_info) { return std::string(program_name(param_info.param)); });
INSTANTIATE_TEST_SUITE_P(BothPrograms, StickyRules,
                         ::testing::Values(run_program::quodrel, run_program::unquodrel),
                         [](const auto& param_info) { return std::string(program_name(param_info.param)); });

}  // namespace
}  // namespace quodrel::testing
