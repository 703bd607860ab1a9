// End-to-end runs of both built programs for what they share: the argument
// count, files that cannot be opened, read or written, the same file as
// input and output, and counts past 4 GiB. Each case runs for both.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "kernels/kernel.hpp"
#include "support/both_programs.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty directory and the program named by its parameter, then runs that
// program as a separate process on relative paths inside the directory. A case prepares files,
// calls run, and checks the exit status, both output streams and what is left on disk. The suite
// aliases below share this one fixture, and every suite is instantiated at the end over both
// programs. Within a case that loops, the directory is shared by all rounds, so a file left by one
// round is still there in the next.
class ProgramTest : public ::testing::TestWithParam<program> {
 protected:
  process_result run(const std::vector<std::string>& args) const {
    return run_process(GetParam().binary, args, dir.path().string());
  }
  void write_input(const std::string& name) const {
    write_file(dir / name, input_for(GetParam(), 300, 1));
  }
  // The order of directory entries is unspecified, so the found names are sorted before comparing.
  // Callers must therefore pass names in sorted order, as in "folder", "vanished".
  bool nothing_but(const std::vector<std::string>& names) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      found.push_back(entry.path().filename().string());
    }
    std::sort(found.begin(), found.end());
    return found == names;
  }

  temp_dir dir;
};

using CommandLine = ProgramTest;
using OpenErrors = ProgramTest;
using SameFile = ProgramTest;
using WriteErrors = ProgramTest;
using ReadErrors = ProgramTest;
using LargeFiles = ProgramTest;

// Counts of zero, one and three are tried, on either side of the two paths that are accepted.
// Usage goes to the error stream, while the file errors in the cases below are expected on
// standard output.
TEST_P(CommandLine, WrongArgumentCountPrintsUsage) {
  for (const auto& args : std::vector<std::vector<std::string>>{{}, {"in"}, {"in", "out", "more"}}) {
    const process_result result = run(args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, GetParam().usage);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(fs::is_empty(dir.path()));
  }
}

// The lone "--help" would be an option elsewhere; here it is looked up as an input file, which
// does not exist, so the run ends with the open error.
TEST_P(CommandLine, OptionsAreJustPaths) {
  const process_result result = run({"--help", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("Error opening file", "--help"));
}

// QUODREL_KERNEL set for one test, and put back as it was.
class kernel_variable_set {
 public:
  explicit kernel_variable_set(const std::string& value) {
    // The old value is copied into a string before setenv, which may invalidate the pointer getenv
    // returned.
    if (const char* before = std::getenv(name)) {
      before_ = before;
    }
    ::setenv(name, value.c_str(), 1);
  }
  // A copy would restore the variable a second time, possibly while another object still relies on
  // its own value.
  kernel_variable_set(const kernel_variable_set&) = delete;
  kernel_variable_set& operator=(const kernel_variable_set&) = delete;
  ~kernel_variable_set() {
    // An empty optional means the variable was not set at all, which differs from being set to an
    // empty text, so it is removed instead of being assigned.
    if (before_) {
      ::setenv(name, before_->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  static constexpr const char* name = "QUODREL_KERNEL";
  std::optional<std::string> before_;
};

TEST_P(CommandLine, EveryKernelTheEnvironmentNamesWritesTheSameOutput) {
  write_input("in");
  std::optional<std::string> first;
  for (const kernels::kernel k : kernels::available_kernels()) {
    const std::string name(kernels::kernel_name(k));
    // Lives for one round of the loop, so the variable is back to its former state before the next
    // kernel is chosen.
    const kernel_variable_set chosen(name);
    const process_result result = run({"in", "out"});
    ASSERT_EQ(result.status, 0) << name << ": " << result.out;
    const std::string output = read_file(dir / "out");
    // Each output is compared with the one from the round before, as the value is replaced every
    // time; equality carries along the chain, so all kernels must agree.
    if (first) {
      EXPECT_EQ(output, *first) << name;
    }
    first = output;
  }
}

TEST_P(CommandLine, AKernelTheEnvironmentNamesThatCannotRunIsRefusedBeforeAnyFile) {
  write_input("in");
  // "AVX2" in capitals is expected to be refused on every machine, which fixes that names are
  // matched by case.
  std::vector<std::string> refused{"no_such_kernel", "AVX2"};
  for (const kernels::kernel k : {kernels::kernel::neon, kernels::kernel::avx512,
                                   kernels::kernel::avx2, kernels::kernel::wasm_simd}) {
    // Only kernels this processor lacks are added, so the list differs by machine but always holds
    // the two names above.
    if (!kernels::processor_has(k)) {
      refused.emplace_back(kernels::kernel_name(k));
    }
  }
  for (const std::string& name : refused) {
    const kernel_variable_set chosen(name);
    const process_result result = run({"in", "out"});
    EXPECT_EQ(result.status, 1) << name;
    // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
    EXPECT_EQ(result.out.rfind("\n?QUODREL_KERNEL=" + name + " names ", 0), 0u) << result.out;
    EXPECT_NE(result.out.find("kernels here: reference, scalar"), std::string::npos) << result.out;
    EXPECT_TRUE(nothing_but({"in"})) << name;
  }
}

TEST_P(OpenErrors, InputThatCannotBeOpenedCreatesNoOutput) {
  fs::create_directory(dir.path() / "folder");
  // A symbolic link whose file was removed: the name is there, the file is not.
  write_file(dir / "data", bytes{1, 2, 3});
  fs::create_symlink("data", dir.path() / "vanished");
  fs::remove(dir.path() / "data");
  for (const std::string in : {"Missing.bin", "folder", "vanished"}) {
    const process_result result = run({in, "out"});
    EXPECT_EQ(result.status, 1) << in;
    // The input's message begins with a capital "Error" and the output's with a small "error"; the
    // tests rely on this to tell which file was at fault.
    EXPECT_EQ(result.out, quoted_message("Error opening file", in));
    EXPECT_EQ(result.err, "") << in;
    EXPECT_TRUE(nothing_but({"folder", "vanished"})) << in;
  }
}

TEST_P(OpenErrors, OutputThatCannotBeCreated) {
  write_input("in");
  fs::create_directory(dir.path() / "folder");
  for (const std::string out : {"no/such/dir/out.txt", "folder", ""}) {
    const process_result result = run({"in", out});
    EXPECT_EQ(result.status, 1) << out;
    EXPECT_EQ(result.out, quoted_message("error opening file", out));
  }
}

// Permissions do not bind the superuser, who can open any of these files.
bool permissions_bind() { return ::geteuid() != 0; }
constexpr const char* root_skip_reason =
    "running as root, where file permissions do not bind: this case cannot fail here";

TEST_P(OpenErrors, OutputDirectoryWithoutWritePermission) {
  if (!permissions_bind()) {
    GTEST_SKIP() << root_skip_reason;
  }
  write_input("in");
  fs::create_directory(dir.path() / "locked");
  // Read and execute stay so that the directory can be entered and, at the end, listed; only
  // creating a file in it is denied.
  fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
  const process_result result = run({"in", "locked/out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("error opening file", "locked/out"));
  EXPECT_TRUE(fs::is_empty(dir.path() / "locked"));
}

TEST_P(OpenErrors, ReadOnlyExistingOutputIsLeftAsItWas) {
  if (!permissions_bind()) {
    GTEST_SKIP() << root_skip_reason;
  }
  write_input("in");
  write_file(dir / "kept", std::string("older contents"));
  // Read permission is kept because the test itself reads the file back afterwards.
  fs::permissions(dir.path() / "kept", fs::perms::owner_read | fs::perms::group_read);
  const process_result result = run({"in", "kept"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("error opening file", "kept"));
  EXPECT_EQ(read_file(dir / "kept"), "older contents");
}

TEST_P(OpenErrors, UnreadableInputCreatesNoOutput) {
  if (!permissions_bind()) {
    GTEST_SKIP() << root_skip_reason;
  }
  write_input("secret");
  fs::permissions(dir.path() / "secret", fs::perms::none);
  const process_result result = run({"secret", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("Error opening file", "secret"));
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST_P(SameFile, IsRefusedAndTheInputKept) {
  // This directory must exist for "./sub/../data" to resolve to the input.
  fs::create_directory(dir.path() / "sub");
  write_input("data");
  const std::string original = read_file(dir / "data");
  fs::create_hard_link(dir.path() / "data", dir.path() / "hard");
  fs::create_symlink("data", dir.path() / "soft");
  struct row {
    const char* how;
    std::string out;
  };
  // Comparing path texts would catch only the first row; the others reach the same file under a
  // different name.
  for (const row& r : {row{"same path", "data"}, row{"another spelling", "./sub/../data"},
                       row{"hard link", "hard"}, row{"symbolic link", "soft"}}) {
    const process_result result = run({"data", r.out});
    EXPECT_EQ(result.status, 1) << r.how;
    EXPECT_EQ(result.out, quoted_message("error opening file", r.out)) << r.how;
    // Opening the output with truncation before noticing the match would have emptied the input.
    EXPECT_EQ(read_file(dir / "data"), original) << r.how;
  }
}

TEST_P(WriteErrors, FullDeviceEndsWithoutReport) {
  if (!fs::exists("/dev/full")) {
    GTEST_SKIP() << "no /dev/full on this system";
  }
  write_file(dir / "in", input_for(GetParam(), 300000, 2));
  // The device opens normally and fails each write with "no space left", so the error comes from
  // writing, not from opening.
  const process_result result = run({"in", "/dev/full"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("error writing file", "/dev/full"));
}

TEST_P(ReadErrors, FailedReadIsNotTheEndOfTheFile) {
  // Reading this process's memory at offset 0 fails with an I/O error.
  if (!fs::exists("/proc/self/mem")) {
    GTEST_SKIP() << "no /proc/self/mem on this system";
  }
  // "self" is resolved by the process that opens it, so the program reads its own memory; the open
  // succeeds and only the read fails.
  const process_result result = run({"/proc/self/mem", "out"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, quoted_message("Error reading file", "/proc/self/mem"));
  EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

// quodrel: a sparse file of 4 GiB and 5 bytes. unquodrel: a body of "~~"
// items, which decodes 39 times larger: 112 MiB of text give more than
// 4 GiB of zeros. Either count wraps a 32-bit counter.
TEST_P(LargeFiles, CountsPastFourGibibytesAreExact) {
  if (GetParam().writes_header) {
    // This is 4,294,967,301, which a 32-bit counter would show as 5.
    const std::uintmax_t size = (std::uintmax_t{1} << 32) + 5;
    write_file(dir / "sparse", bytes{});
    // Growing the empty file leaves a hole that reads as zeros, so no 4 GiB need be written to
    // disk.
    fs::resize_file(dir.path() / "sparse", size);
    const process_result result = run({"sparse", "out"});
    ASSERT_EQ(result.status, 0);
    // The reported output count leaves out the header line, here the 8 bytes of "SPARSE" and its
    // line end.
    const std::uintmax_t body = fs::file_size(dir.path() / "out") - std::string("SPARSE\r\n").size();
    EXPECT_TRUE(result.out.starts_with("Done, in: " + std::to_string(size) +
                                       ", out: " + std::to_string(body) + ", efficiency: "))
        << result.out;
    return;
  }
  const std::string line = std::string(74, '~') + "\r\n";  // 37 runs of 78 zeros
  const std::uintmax_t lines = 1'500'000;
  {
    // The inner scope closes the stream, so everything is flushed before the program reads the
    // file.
    std::ofstream out(dir / "in", std::ios::binary);
    out << "ZEROS\r\n";
    std::string chunk;
    for (int i = 0; i < 1000; ++i) {
      chunk += line;
    }
    // The line count must stay a multiple of 1000, or this division would drop lines and the
    // expected total would be too high.
    for (std::uintmax_t i = 0; i < lines / 1000; ++i) {
      out << chunk;
    }
  }
  // The decoded zeros are discarded, as only the reported counts matter here.
  const process_result result = run({"in", "/dev/null"});
  ASSERT_EQ(result.status, 0);
  // The final run item is the longest: one zero of it is tail.
  const std::uintmax_t zeros = lines * 37 * 78 - 1;
  EXPECT_GT(zeros, std::uintmax_t{1} << 32);
  EXPECT_EQ(result.out, "Done, in: " + std::to_string(fs::file_size(dir.path() / "in")) +
                            ", out: " + std::to_string(zeros) + "\n");
}

// Parameterized cases run only through such a line, so a new suite alias needs its own.
INSTANTIATE_TEST_SUITE_P(BothPrograms, CommandLine, ::testing::ValuesIn(both_programs), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, OpenErrors, ::testing::ValuesIn(both_programs), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, SameFile, ::testing::ValuesIn(both_programs), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, WriteErrors, ::testing::ValuesIn(both_programs), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, ReadErrors, ::testing::ValuesIn(both_programs), program_name);
INSTANTIATE_TEST_SUITE_P(BothPrograms, LargeFiles, ::testing::ValuesIn(both_programs), program_name);

}  // namespace
}  // namespace quodrel::testing
