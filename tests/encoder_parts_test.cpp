// An input encoded in parts, each part by an encoder of its own as threads
// would and its lines joined to the text before it, against the same input
// encoded whole: the same text and counts wherever the parts are cut, the
// cuts at runs of every length that matters, and lines open by any number
// of characters at a join.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "quodrel/quodrel.hpp"
#include "support/parts_encoding.hpp"
#include "support/random_bytes.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

using byte_list = std::vector<std::uint8_t>;

// Where two texts first differ, with the lines around it: the texts are
// too long to show whole.
std::string first_difference(const std::string& got, const std::string& want) {
  const auto at = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  if (at.first == got.end() && at.second == want.end()) {
    return "";
  }
  const auto offset = static_cast<std::size_t>(at.first - got.begin());
  const std::size_t from = offset < 160 ? 0 : offset - 160;
  return "at " + std::to_string(offset) + " of " + std::to_string(want.size()) + ": got\n" +
         got.substr(from, 240) + "\nwant\n" + want.substr(from, 240);
}

byte_list run_between(std::size_t zeros, std::uint8_t before = 1, std::uint8_t after = 2) {
  byte_list data{before};
  data.insert(data.end(), zeros, 0);
  data.push_back(after);
  return data;
}

TEST(EncoderPartCut, AtTheByteAfterTheLastRunThatResetsTheState) {
  // Runs of 4 to 78 zeros reset the state, and longer ones unless they are
  // 1 to 3 past a multiple of 78: some phase would then keep one zero.
  for (std::size_t zeros = 0; zeros <= 240; ++zeros) {
    const std::size_t rest = zeros % 78;
    const bool resets = zeros >= 4 && (rest == 0 || rest > 3);
    EXPECT_EQ(quodrel::encoder::part_cut(run_between(zeros)), resets ? zeros + 1 : 0)
        << zeros << " zeros";
  }
  const struct {
    byte_list bytes;
    std::size_t cut;
  } cases[] = {
      {{}, 0},
      {{0, 0, 0, 0, 2}, 0},                      // the run may begin before the bytes
      {{1, 0, 0, 0, 0}, 0},                      // no byte after the run
      {{1, 0, 0, 0, 0, 2, 0, 0, 0, 0, 3}, 10},   // the last of two
      {{1, 0, 0, 0, 0, 2, 0, 0, 0, 3, 4}, 5},    // the later run is too short
      {{1, 0, 0, 0, 0, 2, 0, 0, 0, 0}, 5},       // the later run has no byte after it
      {{1, 0, 0, 0, 0, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 5},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quodrel::encoder::part_cut(c.bytes), c.cut) << c.bytes.size() << " bytes";
  }
}

struct input_kind {
  const char* name;
  byte_list data;
  bool has_cuts;
};

std::vector<input_kind> kinds() {
  return {
      {"binary-like", random_bytes(20000, 7, 25, 8), true},
      {"runs at every edge", runs_at_every_edge(20000, 8), true},
      {"long runs", random_bytes(20000, 9, 3, 400), true},
      {"stretches without cuts", binaries_with_stretches_without_cuts(10), true},
      {"random", random_bytes(5000, 11), false},
      {"zeros", byte_list(5000, 0), false},
      {"ends in a cut", run_between(82), true},
      {"empty", {}, false},
  };
}

TEST(EncoderParts, GiveTheWholeTextWhereverThePartsAreCut) {
  for (const input_kind& kind : kinds()) {
    const std::string whole = encoded_text(kind.data, "IN.BIN");
    for (const std::size_t stretch : {1u, 2u, 5u, 6u, 77u, 80u, 157u, 1000u, 4096u}) {
      for (const std::size_t room : {quodrel::encoder::min_out, std::size_t{70000}}) {
        for (const std::size_t join_room : {quodrel::part_join::min_out, std::size_t{4096}}) {
          const parts_outcome parts = encode_in_parts(kind.data, "IN.BIN", stretch, room, join_room);
          const std::string what = std::string(kind.name) + ", stretch " + std::to_string(stretch) +
                                   ", room " + std::to_string(room) + ", join room " +
                                   std::to_string(join_room);
          ASSERT_EQ(parts.fault, "") << what;
          ASSERT_EQ(first_difference(parts.text, whole), "") << what;
          EXPECT_EQ(parts.in, static_cast<std::int64_t>(kind.data.size())) << what;
          EXPECT_EQ(parts.out, static_cast<std::int64_t>(whole.size() - 8)) << what;
          if (kind.has_cuts) {
            EXPECT_GT(parts.parts, 1u) << what;
          } else {
            EXPECT_EQ(parts.parts, 1u) << what;
          }
        }
      }
    }
  }
}

TEST(EncoderParts, JoinAfterAnOpenLineOfEveryLength) {
  const byte_list data = runs_at_every_edge(400000, 12);
  const std::string whole = encoded_text(data, "IN.BIN");
  std::set<std::size_t> open_lines;
  for (const std::size_t stretch : {3u, 7u, 29u, 50u, 151u, 400u}) {
    const parts_outcome parts = encode_in_parts(data, "IN.BIN", stretch, 4096, 4096);
    ASSERT_EQ(first_difference(parts.text, whole), "") << "stretch " << stretch;
    open_lines.insert(parts.open_lines.begin(), parts.open_lines.end());
  }
  for (std::size_t open = 0; open < 73; open += 2) {
    EXPECT_TRUE(open_lines.count(open) != 0) << "no join after an open line of " << open;
  }
}

// A part's own text: no header, its last line open unless full, and the
// join at an empty open line takes it as it is.
TEST(EncoderParts, ALaterPartsTextStandsAlone) {
  const byte_list part = {0x41, 0x42, 0x43, 0, 0, 0, 0};
  quodrel::encoder e(quodrel::encoder::later_part);
  std::string fault;
  EXPECT_EQ(encode_part(e, part, 4096, false, fault), "@D93~4");
  EXPECT_EQ(e.in(), 7);
  quodrel::encoder last(quodrel::encoder::later_part);
  EXPECT_EQ(encode_part(last, part, 4096, true, fault), "@D93~6\r\n");
  quodrel::encoder empty(quodrel::encoder::later_part);
  EXPECT_EQ(encode_part(empty, {}, 4096, false, fault), "");
  EXPECT_EQ(fault, "");
  // 19 groups fill a line: it keeps its line end.
  const byte_list full(57, 0x41);
  quodrel::encoder filled(quodrel::encoder::later_part);
  std::string line;
  for (int group = 0; group < 19; ++group) {
    line += "@D51";
  }
  EXPECT_EQ(encode_part(filled, full, 4096, false, fault), line + "\r\n");
}

}  // namespace
}  // namespace quodrel::testing
