// quodrel on an input past the size from which it encodes in parts, on
// threads of its own, in-process: every run gives what one encoder gives on
// the whole input, wherever the parts are cut and whatever stretches have
// no cut, and on a failed read or write the failure that comes first.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/encode_file.hpp"
#include "app/encode_in_parts.hpp"
#include "platform/helper_thread.hpp"
#include "support/failing_calls.hpp"
#include "support/parts_encoding.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

using byte_list = std::vector<std::uint8_t>;

// Binary-like bytes past the size from which quodrel encodes in parts.
const byte_list& large_input() {
  static const byte_list data = random_bytes(app::encode_parts_after + (std::size_t{1} << 20), 43, 4, 12);
  return data;
}

byte_list joined(std::vector<byte_list> pieces) {
  byte_list data;
  for (const byte_list& piece : pieces) {
    data.insert(data.end(), piece.begin(), piece.end());
  }
  return data;
}

class QuodrelInParts : public ::testing::Test {
 protected:
  int run(const byte_list& data, failing_calls& calls) {
    write_file(dir / "in", std::string(data.begin(), data.end()));
    const std::string in = dir / "in";
    const std::string out = dir / "out";
    const std::vector<const char*> args{"quodrel", in.c_str(), out.c_str()};
    console = {};
    return app::run_quodrel(args, calls, console, app::large_inputs::in_parts);
  }

  // Runs on `data` and checks the text and the report against one encoder.
  void expect_as_whole(const byte_list& data, const std::string& what) {
    ASSERT_GE(data.size(), app::encode_parts_after) << what;
    const std::string header = dir / "in";
    // The header names the input with its letters raised.
    std::string raised;
    for (const char c : header) {
      raised += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    const std::string expected = encoded_text(data, raised);
    failing_calls calls;
    ASSERT_EQ(run(data, calls), 0) << what << ": " << console.out_text;
    const std::size_t body = expected.size() - raised.size() - 2;
    EXPECT_TRUE(console.out_text.starts_with("Done, in: " + std::to_string(data.size()) +
                                             ", out: " + std::to_string(body) + ","))
        << what << ": " << console.out_text;
    EXPECT_TRUE(read_file(dir / "out") == expected) << what;
  }

  temp_dir dir;
  captured_console console;
};

TEST_F(QuodrelInParts, GiveWhatOneEncoderGives) {
  if (!app::encodes_in_parts(large_input().size(), "in")) {
    GTEST_SKIP() << "one processor: no parts";
  }
  const std::size_t size = app::encode_parts_after + app::encode_part_bytes_size;
  expect_as_whole(large_input(), "binary-like");
  expect_as_whole(runs_at_every_edge(size, 44), "runs at every edge of a cut");
  // Stretches with no cut, longer than a part: the thread whose part meets
  // one encodes the rest of the input alone.
  expect_as_whole(joined({runs_at_every_edge(size, 45), binaries_with_stretches_without_cuts(46, 60)}),
                  "a stretch with no cut after the parts");
  // The first part has no cut: the input is encoded on one thread.
  expect_as_whole(joined({random_bytes(app::encode_part_bytes_size * 2, 47), large_input()}),
                  "random bytes first");
  // Zeros to the end, and an input whose last cut is at its last byte.
  byte_list zeros_after = large_input();
  zeros_after.resize(zeros_after.size() + app::encode_part_bytes_size * 3, 0);
  expect_as_whole(zeros_after, "zeros to the end");
  byte_list cut_last = large_input();
  cut_last.insert(cut_last.end(), {1, 0, 0, 0, 0, 0, 2});
  expect_as_whole(cut_last, "a cut at the last byte");
}

TEST_F(QuodrelInParts, ShareThePartsWithHelpers) {
  if (!app::encodes_in_parts(large_input().size(), "in")) {
    GTEST_SKIP() << "one processor: no helper";
  }
  // The run's reads are slowed, so that a helper that starts late on a busy
  // machine still finds parts left to take.
  failing_calls calls;
  calls.pause_run_reads = std::chrono::milliseconds(2);
  ASSERT_EQ(run(large_input(), calls), 0) << console.out_text;
  EXPECT_GT(calls.reads_behind, 0) << "no helper took a part";
}

}  // namespace
}  // namespace quodrel::testing
