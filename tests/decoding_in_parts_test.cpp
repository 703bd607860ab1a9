// unquodrel on a text past the size from which it decodes in parts, on
// threads of its own, in-process: every run gives what one decoder gives on
// the whole text, and on a bad line, a failed read or write or a text that
// changes while read, the failure that comes first in the text's order.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "app/decode_file.hpp"
#include "app/decode_in_parts.hpp"
#include "platform/helper_thread.hpp"
#include "support/channel_damage.hpp"
#include "support/failing_calls.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

// A text past the size from which unquodrel decodes in parts on threads of
// its own: every run must give what one decoder gives on the whole text,
// and the first failure in the text's order.
class UnquodrelInParts : public ::testing::Test {
 protected:
  static const std::string& large_text() {
    // Groups with runs among them, some 17.7 MiB of text.
    static const std::string text =
        encoded_text(random_bytes(std::size_t{13} << 20, 41, 2, 12), "IN.BIN");
    return text;
  }

  int run(const std::string& text, failing_calls& calls) {
    write_file(dir / "in", text);
    const std::string in = dir / "in";
    const std::string out = dir / "out";
    const std::vector<const char*> args{"unquodrel", in.c_str(), out.c_str()};
    console = {};
    return app::run_unquodrel(args, calls, console);
  }

  // Runs on `text` and checks the bytes and the report against one decoder.
  void expect_as_whole(const std::string& text, const std::string& what) {
    ASSERT_GE(text.size(), app::parts_after) << what;
    const decoded whole = decode_text(text);
    ASSERT_EQ(whole.bad_line, 0) << what;
    failing_calls calls;
    ASSERT_EQ(run(text, calls), 0) << what << ": " << console.out_text;
    EXPECT_EQ(console.out_text, "Done, in: " + std::to_string(text.size()) +
                                    ", out: " + std::to_string(whole.data.size()) + "\n")
        << what;
    const std::string out = read_file(dir / "out");
    EXPECT_TRUE(bytes(out.begin(), out.end()) == whole.data) << what;
    EXPECT_GE(static_cast<std::size_t>(calls.reads), text.size() / app::part_text_size) << what;
  }

  void expect_failure(const std::string& text, failing_calls& calls, const std::string& message,
                      const std::string& what) {
    // The output of the run before, if any, is left as it was.
    const std::optional<std::string> before = read_if_present(dir / "out");
    EXPECT_EQ(run(text, calls), 1) << what;
    EXPECT_EQ(console.out_text, message) << what;
    EXPECT_TRUE(read_if_present(dir / "out") == before) << what;
    EXPECT_EQ(names_in(dir.path()).size(), before ? 2U : 1U) << what;
  }
  std::string bad_line_message(const std::string& text) {
    const decoded whole = decode_text(text);
    EXPECT_NE(whole.bad_line, 0);
    return "\n?Bad line " + std::to_string(whole.bad_line) + " in file \"" + (dir / "in") + "\"\n";
  }

  temp_dir dir;
  captured_console console;
};

// The text with spaces before its last line end, to `size` bytes.
std::string padded_to(std::string text, std::size_t size) {
  const std::size_t last_line_end = text.size() - 2;
  text.insert(last_line_end, size - text.size(), ' ');
  return text;
}

TEST_F(UnquodrelInParts, GiveWhatOneDecoderGives) {
  const std::string& text = large_text();
  expect_as_whole(text, "large text");
  // The text ends where a part does, a byte before or after, with a lone
  // 0x1A, or with LF line ends only.
  const std::size_t parts_end = (text.size() / app::part_text_size + 1) * app::part_text_size;
  for (const std::size_t size : {parts_end - 1, parts_end, parts_end + 1, parts_end + 2}) {
    expect_as_whole(padded_to(text, size), "ending at " + std::to_string(size));
  }
  expect_as_whole(text + "\x1A", "with a final 0x1A");
  expect_as_whole(damaged(text, damage::lf_line_ends), "LF line ends");
}

TEST_F(UnquodrelInParts, ShareThePartsWithAHelper) {
  if (!platform::helper_thread::worthwhile()) {
    GTEST_SKIP() << "one processor: no helper";
  }
  // The run's reads are slowed, so that a helper that starts late on a busy
  // machine still finds parts left to take.
  failing_calls calls;
  calls.pause_run_reads = std::chrono::milliseconds(2);
  ASSERT_EQ(run(large_text(), calls), 0) << console.out_text;
  EXPECT_GT(calls.reads_behind, 0) << "no helper took a part";
}

TEST_F(UnquodrelInParts, TakeALineLongerThanAPart) {
  // A line of groups longer than a part's text leaves no place to cut: the
  // rest of the text goes with it, on one decoder.
  std::string text = large_text();
  const std::size_t line_start = text.find('\n', text.size() / 2) + 1;
  text.insert(line_start, std::string(app::part_text_size + app::part_text_size / 2, 'o') + "\r\n");
  expect_as_whole(text, "a long line");
  text.insert(text.size() - 3, "/");
  failing_calls calls;
  expect_failure(text, calls, bad_line_message(text), "a bad last line after the long one");
}

TEST_F(UnquodrelInParts, NameTheFirstBadLine) {
  const std::string& text = large_text();
  const auto replaced_at = [&](std::size_t pos, char c) {
    std::string bad = text;
    bad[pos] = c;
    return bad;
  };
  const std::size_t middle = text.size() / 2 + 1000;
  const std::vector<std::pair<std::string, std::string>> bad_texts = {
      {"in the first part", replaced_at(200, '/')},
      {"where a part ends", replaced_at(text.rfind('\n', app::part_text_size) - 2, '~')},
      {"in the middle", replaced_at(middle, '\x7F')},
      {"in two parts", replaced_at(middle + 3 * app::part_text_size, 'p').replace(middle, 1, "\t")},
      {"in the last line", replaced_at(text.size() - 3, '\0')},
      {"cut in the last item", text.substr(0, text.size() - 3)},
      {"cut after a data group",
       text.substr(0, text.rfind('\n', text.size() - 3) + 1) + "@D93\r\n"},
  };
  for (const auto& [what, bad] : bad_texts) {
    failing_calls calls;
    expect_failure(bad, calls, bad_line_message(bad), what);
  }
}

TEST_F(UnquodrelInParts, FailWhenTheTextChangesSizeWhileRead) {
  const std::string& text = large_text();
  for (const std::size_t new_size : {text.size() / 2, text.size() + 2}) {
    write_file(dir / "in", text);
    changing_input_calls calls(dir / "in", new_size, app::part_text_size);
    const std::string in = dir / "in";
    const std::string out = dir / "out";
    const std::vector<const char*> args{"unquodrel", in.c_str(), out.c_str()};
    console = {};
    EXPECT_EQ(app::run_unquodrel(args, calls, console), 1) << new_size;
    EXPECT_EQ(console.out_text, "\n?Error reading file \"" + (dir / "in") + "\"\n") << new_size;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"in"}) << new_size;
  }
}

TEST_F(UnquodrelInParts, ReportTheFailureThatComesFirstInTheText) {
  // A bad line in the first part goes before a read that fails later, and
  // a write that fails before a bad line later in the text goes first.
  std::string bad = large_text();
  bad[200] = '/';
  failing_calls read_later;
  read_later.fail_read = 6;
  expect_failure(bad, read_later, bad_line_message(bad), "bad line, then a failed read");

  bad = large_text();
  bad[bad.size() - 3] = '/';
  failing_calls write_first;
  write_first.fail_write = 1;
  expect_failure(bad, write_first, "\n?error writing file \"" + (dir / "out") + "\"\n",
                 "failed write, then a bad line");
}

}  // namespace
}  // namespace quodrel::testing
