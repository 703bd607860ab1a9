// End-to-end runs of both built programs for what a run leaves of the files
// a user already had: an existing output is replaced whole or left as it
// was, through links too, and two runs on one output leave one whole file.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/both_programs.hpp"
#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

const std::string older = "an older file";

// A directory with the program's input "in" and, made by a clean run, the
// output it gives.
class Outputs : public ::testing::TestWithParam<program> {
 protected:
  void SetUp() override {
    write_file(dir / "in", input);
    ASSERT_EQ(run({"in", "expected"}).status, 0);
    expected = read_file(dir / "expected");
    fs::remove(dir / "expected");
  }

  process_result run(const std::vector<std::string>& args, process_options options = {}) const {
    options.directory = dir.path().string();
    return run_process(GetParam().binary, args, options);
  }
  // A run that fails on the output's first writes: a file-size limit of one byte.
  process_result run_failing(const std::vector<std::string>& args) const {
    process_options options;
    options.file_size_limit = 1;
    return run(args, options);
  }
  std::string write_message(const std::string& out) const {
    return quoted_message("error writing file", out);
  }

  temp_dir dir;
  const std::string input = input_for(GetParam(), 200000, 17);
  std::string expected;
};

TEST_P(Outputs, AFailureLeavesAnExistingOutputAsItWas) {
  write_file(dir / "out", older);
  ::chmod((dir / "out").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &before), 0);
  const process_result limited = run_failing({"in", "out"});
  EXPECT_EQ(limited.status, 1);
  EXPECT_EQ(limited.out, write_message("out"));
  // A read error: reading this process's memory at offset 0 fails.
  const process_result unreadable = run({"/proc/self/mem", "out"});
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_EQ(unreadable.out, quoted_message("Error reading file", "/proc/self/mem"));
  struct stat after {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &after), 0);
  EXPECT_EQ(read_file(dir / "out"), older);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST_P(Outputs, ASuccessReplacesTheOutputAndKeepsItsPermissions) {
  write_file(dir / "out", older + older + older);
  ::chmod((dir / "out").c_str(), 0640);
  struct stat before {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &before), 0);
  ASSERT_EQ(run({"in", "out"}).status, 0);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &after), 0);
  EXPECT_TRUE(read_file(dir / "out") == expected);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
}

TEST_P(Outputs, ASymbolicLinkStaysALinkAndItsFileIsReplacedOrKept) {
  fs::create_directory(dir.path() / "elsewhere");
  write_file(dir / "elsewhere/target", older);
  fs::create_symlink("elsewhere/target", dir.path() / "link");
  fs::create_symlink("link", dir.path() / "out");  // a chain of two
  const process_result failed = run_failing({"in", "out"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(read_file(dir / "elsewhere/target"), older);
  EXPECT_EQ(names_in(dir.path() / "elsewhere"), std::vector<std::string>{"target"});

  ASSERT_EQ(run({"in", "out"}).status, 0);
  EXPECT_TRUE(fs::is_symlink(dir / "out"));
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_TRUE(read_file(dir / "elsewhere/target") == expected);
  EXPECT_EQ(names_in(dir.path() / "elsewhere"), std::vector<std::string>{"target"});
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"elsewhere", "in", "link", "out"}));
}

TEST_P(Outputs, AHardLinkedOutputIsWrittenInPlaceAndEmptiedOnFailure) {
  write_file(dir / "out", older);
  fs::create_hard_link(dir / "out", dir / "other");
  ASSERT_EQ(run({"in", "out"}).status, 0);
  EXPECT_TRUE(read_file(dir / "other") == expected);  // the same file under both names
  EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);

  const process_result failed = run_failing({"in", "out"});
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.out, write_message("out"));
  // Neither name is unlinked, and no cut text is left under either.
  EXPECT_EQ(fs::hard_link_count(dir / "out"), 2U);
  EXPECT_EQ(fs::file_size(dir / "other"), 0U);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "other", "out"}));
}

TEST_P(Outputs, TwoRunsOnOneOutputLeaveOneWholeFile) {
  // Two runs at once, one of which fails: the output is the whole file of
  // the one that succeeded, which the failing run never removes.
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    process_options good;
    good.directory = dir.path().string();
    process_options limited = good;
    limited.file_size_limit = 1;
    child_process failing(GetParam().binary, {"in", "out"}, limited);
    child_process succeeding(GetParam().binary, {"in", "out"}, good);
    EXPECT_EQ(failing.finish().status, 1);
    EXPECT_EQ(succeeding.finish().status, 0);
    EXPECT_TRUE(read_if_present(dir / "out") == expected);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"in", "out"}));
  }
}

TEST_P(Outputs, AnOutputWrittenInPlaceIsRefusedWhileAnotherRunHoldsItsLock) {
  write_file(dir / "out", older);
  fs::create_hard_link(dir / "out", dir / "other");
  {
    // The lock a run writing it in place holds.
    const int holder = ::open((dir / "out").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(holder, 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
    const process_result refused = run({"in", "out"});
    ::close(holder);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, quoted_message("error opening file", "out"));
    EXPECT_EQ(read_file(dir / "out"), older);
  }
  ASSERT_EQ(run({"in", "out"}).status, 0);  // the lock went with its holder
  EXPECT_TRUE(read_file(dir / "other") == expected);
}

// Extended attributes and the ACL go with the permissions: a user the ACL
// lets in keeps the access, and the group bits stay the ACL's mask.
TEST_P(Outputs, AReplacedOutputKeepsItsExtendedAttributesAndACL) {
  write_file(dir / "out", older);
  const std::string out = dir / "out";
  const std::string value = "kept";
  if (::setxattr(out.c_str(), "user.quodrel.test", value.data(), value.size(), 0) != 0) {
    GTEST_SKIP() << "this file system keeps no user attributes";
  }
  const bool with_acl =
      std::system(("setfacl -m u:54321:rw,m::r " + out + " 2>/dev/null").c_str()) == 0;
  const auto attribute = [&](const char* name) {
    std::string bytes(256, '\0');
    const ssize_t size = ::getxattr(out.c_str(), name, bytes.data(), bytes.size());
    bytes.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
    return bytes;
  };
  const std::string acl = attribute("system.posix_acl_access");
  struct stat before {};
  ASSERT_EQ(::stat(out.c_str(), &before), 0);
  ASSERT_EQ(run({"in", "out"}).status, 0);
  struct stat after {};
  ASSERT_EQ(::stat(out.c_str(), &after), 0);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not written in place
  EXPECT_TRUE(read_file(out) == expected);
  EXPECT_EQ(attribute("user.quodrel.test"), value);
  EXPECT_EQ(after.st_mode, before.st_mode);
  if (with_acl) {
    EXPECT_FALSE(acl.empty());
    EXPECT_EQ(attribute("system.posix_acl_access"), acl);
  }
}

// A directory's default ACL gives a new file entries of its own; the file
// that replaces an output without an ACL keeps none of them.
TEST_P(Outputs, AReplacedOutputWithoutACLGetsNoneFromItsDirectory) {
  write_file(dir / "out", older);
  ::chmod((dir / "out").c_str(), 0600);
  if (std::system(("setfacl -d -m u:54321:rw " + dir.path().string() + " 2>/dev/null").c_str()) != 0) {
    GTEST_SKIP() << "no default ACLs here (setfacl)";
  }
  ASSERT_EQ(run({"in", "out"}).status, 0);
  EXPECT_LT(::getxattr((dir / "out").c_str(), "system.posix_acl_access", nullptr, 0), 0);
  struct stat after {};
  ASSERT_EQ(::stat((dir / "out").c_str(), &after), 0);
  EXPECT_EQ(after.st_mode & 07777, 0600U);
}

// A file system of its own, mounted for the test and taken away after it.
class mounted_tmpfs {
 public:
  mounted_tmpfs(const std::string& where, const std::string& options) : where_(where) {
    fs::create_directory(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  mounted_tmpfs(const mounted_tmpfs&) = delete;
  mounted_tmpfs& operator=(const mounted_tmpfs&) = delete;
  ~mounted_tmpfs() {
    if (mounted_) {
      ::umount2(where_.c_str(), MNT_DETACH);
    }
  }
  bool mounted() const { return mounted_; }

 private:
  std::string where_;
  bool mounted_ = false;
};

// No inode left for a new file: the run ends with the open error and the
// output is as it was, never emptied in place.
TEST_P(Outputs, ADirectoryWithoutFreeInodesLeavesTheOutputAsItWas) {
  const mounted_tmpfs small(dir / "small", "size=4m,nr_inodes=16");
  if (!small.mounted()) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
  }
  const std::string out = dir / "small/out";
  write_file(out, older);
  for (int n = 0; ::close(::open((dir / "small/fill" + std::to_string(n)).c_str(),
                                  O_WRONLY | O_CREAT | O_EXCL, 0600)) == 0;
       ++n) {
  }
  const process_result result = run({"in", out});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("error opening file", out));
  EXPECT_EQ(read_file(out), older);
}

INSTANTIATE_TEST_SUITE_P(BothPrograms, Outputs, ::testing::ValuesIn(both_programs), program_name);

// unquodrel run with its arguments swapped, over the good text: the bytes
// are no text, and the text is kept.
TEST(SwappedArguments, LeaveTheTextAsItWas) {
  temp_dir dir;
  const bytes data = random_bytes(5000, 3, 2, 20);
  write_file(dir / "orig.bin", data);
  const std::string text = encoded_text(data, "ORIG.BIN");
  write_file(dir / "orig.qdl", text);
  const process_result result = run_process(UNQUODREL_BINARY, {"orig.bin", "orig.qdl"},
                                            dir.path().string());
  EXPECT_EQ(result.status, 1);
  EXPECT_TRUE(result.out.starts_with("\n?Bad line ")) << result.out;
  EXPECT_EQ(read_file(dir / "orig.qdl"), text);
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"orig.bin", "orig.qdl"}));
}

}  // namespace
}  // namespace quodrel::testing
