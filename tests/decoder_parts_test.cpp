// A text decoded in parts, each part by a decoder of its own as threads
// would, against the same text decoded whole: the same bytes, counts and
// bad line, wherever the parts are cut, for every kind of data, every
// channel damage and every kind of bad line.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quodrel/quodrel.hpp"
#include "support/bad_bytes.hpp"
#include "support/channel_damage.hpp"
#include "support/memory_source.hpp"
#include "support/parts_decoding.hpp"
#include "support/random_bytes.hpp"
#include "support/rejections.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

TEST(DecoderPartCut, AfterTheLastLineEndThatLeavesTwoCharacters) {
  const struct {
    std::string_view text;
    std::size_t cut;
  } cases[] = {
      {"", 0},           {"\n", 0},           {"AB", 0},           {"A\nB", 0},
      {"A\nBC", 2},      {"A\nB\nCD", 4},     {"A\nB\nC", 2},      {"\n\n\n", 1},
      {"H\r\n~2\r\n", 3}, {"H\r\n~2\n\x1A", 3}, {"H\r\n@D93\r\n~2", 9},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quodrel::decoder::part_cut(c.text), c.cut) << '"' << c.text << '"';
  }
}

TEST(DecoderParts, GiveTheWholeTextsBytesForEveryKindOfDataAndDamage) {
  const std::vector<bytes> kinds = {random_bytes(12000, 1), random_bytes(12000, 2, 20, 90),
                                    random_bytes(12000, 3, 90, 300), bytes(12000, 0)};
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (const damage d : every_damage) {
      const std::string text = damaged(encoded_text(kinds[k]), d);
      for (const std::size_t stretch : {3u, 4u, 80u, 81u, 100u, 157u, 1000u, 5000u}) {
        for (const std::size_t room : {std::size_t{1}, std::size_t{3}, quodrel::decoder::min_out,
                                       std::size_t{4096}}) {
          ASSERT_EQ(compare_parts_with_whole(text, stretch, room), "")
              << "data " << k << ", damage " << static_cast<int>(d) << ", stretch " << stretch
              << ", room " << room;
        }
      }
      ASSERT_EQ(decode_whole(text, 4096).data, expected_decoding(kinds[k])) << k;
    }
  }
}

TEST(DecoderParts, CutAtEveryPlaceOfEveryStretch) {
  // Every stretch size puts the cuts somewhere else, so that every line end
  // is a cut for some size: the header's, the last line's, the one before a
  // final 0x1A.
  for (const damage d : {damage::none, damage::lf_line_ends, damage::end_mark, damage::all_of_them}) {
    const std::string text = damaged(encoded_text(random_bytes(1500, 7, 30, 100)), d);
    for (std::size_t stretch = 1; stretch <= 200; ++stretch) {
      ASSERT_EQ(compare_parts_with_whole(text, stretch), "")
          << "damage " << static_cast<int>(d) << ", stretch " << stretch;
    }
    EXPECT_GT(decode_in_parts(text, 100, 4096).parts, text.size() / 100);
  }
}

TEST(DecoderParts, NameTheWholeTextsFirstBadLine) {
  const std::string text = encoded_text(random_bytes(600, 9, 25, 90));
  const std::size_t body = text.find('\n') + 1;
  for (std::size_t pos = body; pos < text.size(); ++pos) {
    for (const char b : fault_bytes()) {
      const bool same = with_byte_at(text, pos, b, [](const std::string& t, const std::string& what) {
        for (const std::size_t stretch : {3u, 78u, 100u}) {
          const std::string fault = compare_parts_with_whole(t, stretch);
          EXPECT_EQ(fault, "") << what << ", stretch " << stretch;
          if (!fault.empty()) {
            return false;
          }
        }
        return true;
      });
      ASSERT_TRUE(same);
    }
    for (const std::size_t stretch : {3u, 78u, 100u}) {
      ASSERT_EQ(compare_parts_with_whole(std::string_view(text).substr(0, pos), stretch), "")
          << "cut at " << pos << ", stretch " << stretch;
    }
  }
  for (const rejection& r : rejections()) {
    for (const std::size_t stretch : {3u, 5u, 80u}) {
      EXPECT_EQ(decode_in_parts(r.text, stretch, 4096).bad_line, r.line)
          << r.name << ", stretch " << stretch;
    }
  }
}

TEST(DecoderParts, EndOnlyAfterALineEnd) {
  // A part cut elsewhere than part_cut() says is itself bad at its last line.
  const std::string text = "IN\r\n@D93\r\n~2\r\n";
  const struct {
    std::size_t end;
    std::int64_t bad_line;
  } cases[] = {{6, 2}, {9, 2}, {12, 3}};  // inside an item, after a CR, after an item
  for (const auto& c : cases) {
    quodrel::decoder first;
    std::vector<std::uint8_t> room(quodrel::decoder::min_out);
    bytes out;
    ASSERT_EQ(decode_all(first, std::string_view(text).substr(0, c.end), room, out), 0);
    EXPECT_EQ(first.end_part(room).bad_line, c.bad_line) << "ended at " << c.end;
  }
  quodrel::decoder later(quodrel::decoder::later_part);
  std::vector<std::uint8_t> room(quodrel::decoder::min_out);
  bytes out;
  ASSERT_EQ(decode_all(later, "@D93\r\n~2", room, out), 0);
  EXPECT_EQ(later.end_part(room).bad_line, 2);
  EXPECT_EQ(later.lines(), 1);
  // A later part with no item, cut elsewhere than part_cut() says, has no
  // bytes held back for the end of the text to drop.
  quodrel::decoder mark_only(quodrel::decoder::later_part);
  ASSERT_EQ(decode_all(mark_only, "\x1A", room, out), 0);
  const decode_step end = mark_only.finish(room);
  EXPECT_EQ(end.bad_line, 0);
  EXPECT_EQ(end.written, 0u);
}

}  // namespace
}  // namespace quodrel::testing
