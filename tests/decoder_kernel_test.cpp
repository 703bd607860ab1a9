// Every decoder kernel against the reference state machine: the same bytes,
// the same bad-line number and the same characters taken, for texts of
// random, zero-heavy, textual and real binary data with every line end the
// decoder tolerates, spans and rooms of every size, and every kind of bad
// line at every position of a line.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "decoder/bulk_decoder.hpp"
#include "decoder/line_decoder.hpp"
#include "format/format.hpp"
#include "kernels/kernel.hpp"
#include "support/bad_bytes.hpp"
#include "support/channel_damage.hpp"
#include "support/kernel_decoding.hpp"
#include "support/kernel_params.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"
#include "support/rejections.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

using kernels::kernel;

// The start of this test program: a real binary, always at hand.
bytes real_binary(std::size_t size) {
  std::ifstream file("/proc/self/exe", std::ios::binary);
  bytes data(size);
  file.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(size));
  data.resize(static_cast<std::size_t>(file.gcount()));
  return data;
}

bytes plain_text(std::size_t size) {
  const std::string words = "the decoder takes whole lines, and runs of zeros, in vectors.\n";
  bytes data;
  while (data.size() < size) {
    data.insert(data.end(), words.begin(), words.end());
  }
  data.resize(size);
  return data;
}

class DecoderKernelMatchesReference : public ::testing::TestWithParam<kernel> {};

TEST_P(DecoderKernelMatchesReference, OnTextsOfEveryKindOfDataWithEveryChannelDamage) {
  struct data_kind {
    const char* name;
    bytes data;
  };
  const std::vector<data_kind> kinds = {
      {"random", random_bytes(20000, 1)},
      {"a few zeros", random_bytes(20000, 2, 5, 3)},
      {"zero-heavy", random_bytes(20000, 3, 50, 100)},
      {"mostly zeros", random_bytes(20000, 4, 90, 300)},
      {"zeros", bytes(20000, 0)},
      {"real binary", real_binary(60000)},
      {"plain text", plain_text(20000)}};
  for (const data_kind& kind : kinds) {
    for (const damage d : every_damage) {
      const std::string text = damaged(encoded_text(kind.data), d);
      for (const text_split split : {text_split{}, text_split{0, 0, 100}, text_split{0, 0, 160},
                                     text_split{0, 1, 4096}, text_split{0, 77, 4096},
                                     text_split{0, 128, 4096}, text_split{0, 129, 81},
                                     text_split{0, 300, 4096}, text_split{0, 4096, 200}}) {
        ASSERT_EQ(compare_with_reference(text, GetParam(), split), "")
            << kind.name << ", damage " << static_cast<int>(d) << ", spans of " << split.span_size
            << ", room " << split.room;
      }
    }
  }
}

TEST_P(DecoderKernelMatchesReference, WithTheTextSplitAtEveryPosition) {
  for (const int zero_percent : {0, 20}) {
    for (const damage d : {damage::none, damage::lf_line_ends}) {
      const std::string text =
          damaged(encoded_text(random_bytes(2500, 10 + static_cast<unsigned>(zero_percent), zero_percent, 90)), d);
      for (std::size_t first = 1; first < text.size(); ++first) {
        for (const std::size_t rest : {std::size_t{0}, std::size_t{131}}) {
          ASSERT_EQ(compare_with_reference(text, GetParam(), {first, rest, 4096}), "")
              << zero_percent << "% zeros, first span of " << first << ", then " << rest;
        }
      }
    }
  }
}

TEST_P(DecoderKernelMatchesReference, WithSpansAndRoomsOfEverySize) {
  const std::string text = encoded_text(random_bytes(6000, 20, 10, 30));
  for (std::size_t size = 1; size <= 400; ++size) {
    ASSERT_EQ(compare_with_reference(text, GetParam(), {0, size, 4096}), "") << "spans of " << size;
    ASSERT_EQ(compare_with_reference(text, GetParam(), {0, 0, decoding::line_decoder::min_out + size}), "")
        << "room of " << decoding::line_decoder::min_out + size;
  }
}

// A valid text of short and full lines, groups and runs of every kind,
// followed by full lines, so that a kernel has text enough for its windows
// at every position of the lines before them.
std::string lines_to_break(bool lf_only) {
  std::string text = encoded_text(concat({random_bytes(700, 30, 25, 90), repeated(160, 0), random_bytes(300, 31)}));
  text.resize(text.size() - 4);  // the last item "~2" and its line end...
  text += "~3\r\n";              // ...written so that every item kind is there
  text += std::string(76, '@') + "\r\n" + std::string(76, 'o') + "\r\n" + std::string(76, '0') + "\r\n";
  return damaged(text, lf_only ? damage::lf_line_ends : damage::none);
}

// Lines made only of runs of the longest ("~~"), which the kernels take
// as one stretch of zeros across lines: stretches of one line and of
// several, lines of one run to a full line, one longer than a window, and
// after them what ends a stretch (a run of another count after its leads,
// groups, a shorter run, a line of groups), then full lines so that the
// kernels have text enough for their windows.
// The runs of a full line of them: 74 characters, a line's least.
constexpr std::size_t full_line_runs = 37;

std::string zero_lines(bool lf_only) {
  std::string text = "IN.BIN\r\n";
  const auto runs = [](std::size_t n) { return std::string(n * format::run_chars, '~'); };
  for (const std::size_t n : {full_line_runs, full_line_runs, std::size_t{1}, std::size_t{4}, std::size_t{36}, full_line_runs}) {
    text += runs(n) + "\r\n";
  }
  text += runs(4) + "~5\r\n" + runs(65) + "\r\n" + runs(full_line_runs) + "\r\n" + runs(4) + "0440~2\r\n";
  text += runs(full_line_runs) + "\r\n" + runs(5) + "\r\n" + "~~~5@D93\r\n" + runs(full_line_runs) + "\r\n";
  text += std::string(76, '@') + "\r\n" + runs(full_line_runs) + "\r\n";
  text += std::string(76, '@') + "\r\n" + std::string(76, 'o') + "\r\n" + std::string(76, '0') + "\r\n";
  return damaged(text, lf_only ? damage::lf_line_ends : damage::none);
}

// Every fault byte replaces and is inserted before every character of the
// body, and the text is cut there.
std::string compare_with_bad_characters(const std::string& text, kernel k) {
  const std::size_t body = text.find('\n') + 1;
  for (std::size_t pos = body; pos < text.size(); ++pos) {
    std::string fault;
    for (const char b : fault_bytes()) {
      with_byte_at(text, pos, b, [&](const std::string& t, const std::string& what) {
        fault = compare_with_reference(t, k, {0, 0, 4096});
        if (!fault.empty()) {
          fault += ", " + what;
        }
        return fault.empty();
      });
      if (!fault.empty()) {
        return fault;
      }
    }
    // The text cut here: an item, a line end or a line left unfinished.
    fault = compare_with_reference(std::string_view(text).substr(0, pos), k, {0, 0, 4096});
    if (!fault.empty()) {
      return fault + ", cut at " + std::to_string(pos);
    }
  }
  return {};
}

TEST_P(DecoderKernelMatchesReference, WithEveryKindOfBadCharacterAtEveryPosition) {
  for (const bool lf_only : {false, true}) {
    EXPECT_EQ(compare_with_bad_characters(lines_to_break(lf_only), GetParam()), "")
        << "lines of every item" << (lf_only ? ", LF line ends" : "");
    EXPECT_EQ(compare_with_bad_characters(zero_lines(lf_only), GetParam()), "")
        << "lines of runs of the longest" << (lf_only ? ", LF line ends" : "");
  }
}

TEST_P(DecoderKernelMatchesReference, OnLinesOfLongestRunsWithTheSpanOrTheRoomEndingAnywhere) {
  constexpr std::size_t full_line_bytes = full_line_runs * format::longest_zero_run;
  for (const bool lf_only : {false, true}) {
    const std::string text = zero_lines(lf_only);
    const char* const line_ends = lf_only ? ", LF line ends" : "";
    for (std::size_t first = 1; first < text.size(); ++first) {
      ASSERT_EQ(compare_with_reference(text, GetParam(), {first, 0, 4096}), "") << "first span of " << first << line_ends;
    }
    // Rooms from the least to more than the longest stretch of zeros.
    for (std::size_t room = decoding::line_decoder::min_out; room <= 3 * full_line_bytes; ++room) {
      ASSERT_EQ(compare_with_reference(text, GetParam(), {0, 0, room}), "") << "room of " << room << line_ends;
    }
  }
}

TEST_P(DecoderKernelMatchesReference, OnABombOfRunItems) {
  // Every two characters stand for 78 zero bytes.
  std::string text = "IN.BIN\r\n";
  for (int line = 0; line < 3000; ++line) {
    text += std::string(74, '~') + "\r\n";
  }
  for (const text_split split : {text_split{}, text_split{0, 0, 81}, text_split{0, 1000, 4096}}) {
    ASSERT_EQ(compare_with_reference(text, GetParam(), split), "") << "room " << split.room;
  }
  const kernel_decoding d = decode_with_kernel(text, GetParam(), {});
  EXPECT_EQ(d.result.bad_line, 0);
  EXPECT_EQ(d.result.data.size(), std::size_t{3000} * 37 * 78 - 1);
}

TEST_P(DecoderKernelMatchesReference, OnLinesLongerThanAnyEncodedLineAndEveryRejection) {
  // The decoder takes lines of any length: items cut by a window's end.
  const std::vector<std::string> items = {"@D93", "~5", "A000", "~~", "0440", "oooo", "~2"};
  std::string long_lines = "IN\r\n";
  for (std::size_t line = 1; line <= 40; ++line) {
    for (std::size_t i = 0; i < line * 3; ++i) {
      long_lines += items[(i * line + i / 3) % items.size()];
    }
    long_lines += line % 4 == 0 ? "\n" : "\r\n";
  }
  ASSERT_EQ(decode_with_kernel(long_lines, kernel::reference, {}).result.bad_line, 0);
  for (const std::size_t span : {std::size_t{0}, std::size_t{1}, std::size_t{200}}) {
    ASSERT_EQ(compare_with_reference(long_lines, GetParam(), {0, span, 4096}), "") << "spans of " << span;
  }
  for (const rejection& r : rejections()) {
    ASSERT_EQ(compare_with_reference(r.text, GetParam(), {}), "") << r.name;
    EXPECT_EQ(decode_with_kernel(r.text, GetParam(), {}).result.bad_line, r.line) << r.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Kernels, DecoderKernelMatchesReference, ::testing::ValuesIn(fast_kernels()),
                         kernel_param_name);

TEST(DecoderKernelChoice, EveryKernelTheEncoderHasAndTheReferenceWithout) {
  EXPECT_EQ(decoding::bulk::decoder_for(kernel::reference), nullptr);
  for (const kernel k : fast_kernels()) {
    EXPECT_NE(decoding::bulk::decoder_for(k), nullptr) << kernels::kernel_name(k);
  }
#if defined(__x86_64__)
  if (kernels::best_kernel() == kernel::avx2) {
    EXPECT_EQ(decoding::bulk::decoder_for(kernel::avx2), &decoding::bulk::avx2_decoder());
  }
#elif defined(__aarch64__)
  EXPECT_EQ(decoding::bulk::decoder_for(kernels::best_kernel()), &decoding::bulk::neon_decoder());
#elif defined(__wasm_simd128__)
  EXPECT_EQ(decoding::bulk::decoder_for(kernels::best_kernel()), &decoding::bulk::wasm_simd_decoder());
#endif
}

}  // namespace
}  // namespace quodrel::testing
