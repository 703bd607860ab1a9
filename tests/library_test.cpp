// The public interface: the one-shot C functions against the programs'
// output, streaming in spans of every size against one-shot and against the
// reference kernel, the decoder's bad lines against unquodrel's, and the
// documented bounds on the worst cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "encoder/stream_encoder.hpp"
#include "kernels/kernel.hpp"
#include "quodrel/quodrel.h"
#include "quodrel/quodrel.hpp"
#include "support/memory_source.hpp"
#include "support/random_bytes.hpp"
#include "support/rejections.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {
namespace {

constexpr char guard_byte = '\x5A';
// Room past the bound of every call, filled with guard_byte: a call that
// writes beyond the bound changes it.
constexpr std::size_t guard_size = 256;

bool guard_intact(const std::vector<char>& room, std::size_t bound) {
  return std::all_of(room.begin() + static_cast<std::ptrdiff_t>(bound), room.end(),
                     [](char c) { return c == guard_byte; });
}

std::string encode_one_shot(const std::string& name, const bytes& input) {
  const std::size_t bound = quodrel_encode_bound(name.size(), input.size());
  std::vector<char> room(bound + guard_size, guard_byte);
  const std::size_t written =
      quodrel_encode(name.data(), name.size(), input.data(), input.size(), room.data());
  EXPECT_LE(written, bound);
  EXPECT_TRUE(guard_intact(room, bound)) << "quodrel_encode wrote past its bound";
  return {room.data(), written};
}

struct decoded_one_shot {
  bytes data;
  std::int64_t bad_line;
};

decoded_one_shot decode_one_shot(const std::string& text) {
  const std::size_t bound = quodrel_decode_bound(text.size());
  std::vector<char> room(bound + guard_size, guard_byte);
  std::size_t written = 0;
  const std::int64_t bad_line =
      quodrel_decode(text.data(), text.size(), reinterpret_cast<unsigned char*>(room.data()), &written);
  EXPECT_LE(written, bound);
  EXPECT_TRUE(guard_intact(room, bound)) << "quodrel_decode wrote past its bound";
  return {bytes(room.begin(), room.begin() + static_cast<std::ptrdiff_t>(written)), bad_line};
}

// The text in spans that take turns through `span_sizes`, each call given
// `out_room` bytes (0: the documented bound of its span and the header).
std::string encode_streaming(const std::string& name, const bytes& input,
                             const std::vector<std::size_t>& span_sizes, std::size_t out_room = 0) {
  quodrel::encoder encoder(name);
  std::string text;
  memory_source source(input, span_sizes);
  while (!source.ended()) {
    for (auto span = source.next_span(); !span.empty();) {
      const std::size_t header_left =
          quodrel::encoder::header_size(name.size()) - std::min(text.size(), name.size() + 2);
      const std::size_t bound = quodrel::encoder::bound(span.size()) + header_left;
      const std::size_t room_size = out_room == 0 ? bound : out_room;
      std::vector<char> room(room_size + guard_size, guard_byte);
      const encode_step step = encoder.encode(span, std::span(room).first(room_size));
      EXPECT_LE(step.written, room_size);
      EXPECT_TRUE(guard_intact(room, room_size)) << "encode wrote past its room";
      if (out_room == 0) {
        EXPECT_EQ(step.in_used, span.size()) << "the bound's room did not take the whole span";
      }
      if (step.in_used == 0 && step.written == 0) {
        ADD_FAILURE() << "no progress with " << room_size << " bytes of room";
        return text;
      }
      text.append(room.data(), step.written);
      span = span.subspan(step.in_used);
    }
  }
  while (!encoder.finished()) {
    const std::size_t room_size = out_room == 0 ? quodrel::encoder::finish_bound() + name.size() + 2
                                                : out_room;
    std::vector<char> room(room_size + guard_size, guard_byte);
    const std::size_t written = encoder.finish(std::span(room).first(room_size));
    EXPECT_TRUE(guard_intact(room, room_size)) << "finish wrote past its room";
    if (out_room == 0) {
      EXPECT_TRUE(encoder.finished()) << "the finish bound's room did not finish";
    }
    text.append(room.data(), written);
  }
  EXPECT_EQ(encoder.in(), static_cast<std::int64_t>(input.size()));
  return text;
}

// The text the reference kernel builds: the header as quodrel writes it,
// then the body lines.
std::string reference_text(const std::string& header, const bytes& input) {
  memory_source source(input);
  std::string text = header + "\r\n";
  for (const auto& line : encode_lines(source, encoding::kernel::reference).lines) {
    text += line + "\r\n";
  }
  return text;
}

struct sample {
  const char* name;
  bytes input;
};

void PrintTo(const sample& s, std::ostream* os) { *os << s.name; }

const std::vector<sample>& samples() {
  static const std::vector<sample> all = {
      {"empty", {}},
      {"one_byte", {0x41}},
      {"one_zero", {0x00}},
      {"random", random_bytes(20'000, 1)},
      {"zero_runs", random_bytes(20'000, 2, 30)},
      {"long_zeros", concat({repeated(5000, 0), {0x01}, repeated(77, 0)})},
  };
  return all;
}

class OneShot : public ::testing::TestWithParam<sample> {};

TEST_P(OneShot, EncodeWritesWhatQuodrelWritesAndDecodeWhatUnquodrelWrites) {
  const temp_dir dir;
  const std::string name = "in.bin";
  write_file(dir / name, GetParam().input);
  ASSERT_EQ(run_process(QUODREL_BINARY, {name, "out.qdl"}, dir.path().string()).status, 0);
  const std::string text = read_file(dir / "out.qdl");
  EXPECT_TRUE(encode_one_shot(name, GetParam().input) == text);

  ASSERT_EQ(run_process(UNQUODREL_BINARY, {"out.qdl", "back.bin"}, dir.path().string()).status, 0);
  const std::string back = read_file(dir / "back.bin");
  const decoded_one_shot decoded = decode_one_shot(text);
  EXPECT_EQ(decoded.bad_line, 0);
  EXPECT_TRUE(std::string(decoded.data.begin(), decoded.data.end()) == back);
}

INSTANTIATE_TEST_SUITE_P(Library, OneShot, ::testing::ValuesIn(samples()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(OneShot, HeaderRaisesLettersAndReplacesLineEnds) {
  EXPECT_EQ(encode_one_shot(std::string("a\rb\nc.Bin", 9), {0x41, 0x42, 0x43, 0x44}),
            "A?B?C.BIN\r\n@D93A000\r\n");
}

TEST(OneShot, NullPointersWithZeroLengthsAreValid) {
  const std::size_t bound = quodrel_encode_bound(0, 0);
  std::vector<char> text(bound);
  const std::size_t size = quodrel_encode(nullptr, 0, nullptr, 0, text.data());
  EXPECT_EQ(std::string(text.data(), size), "\r\n~2\r\n");
  std::size_t written = 1;
  std::vector<unsigned char> out(quodrel_decode_bound(0));
  EXPECT_EQ(quodrel_decode(nullptr, 0, out.data(), &written), 1);
}

TEST(OneShot, BoundsSaturateInsteadOfWrapping) {
  const std::size_t most = static_cast<std::size_t>(-1);
  EXPECT_EQ(quodrel_encode_bound(0, most), most);
  EXPECT_EQ(quodrel_encode_bound(most, 10), most);
  EXPECT_EQ(quodrel_decode_bound(most / 2), most);
}

// Every span size up to a few blocks, and random cuts, against the
// one-shot text and the reference kernel's.
TEST(Streaming, EncodesTheSameTextInSpansOfEverySize) {
  for (const sample& s : {samples()[3], samples()[4], samples()[5]}) {
    const bytes input(s.input.begin(),
                      s.input.begin() + std::min<std::ptrdiff_t>(6000, std::ssize(s.input)));
    const std::string expected = reference_text("IN.BIN", input);
    ASSERT_EQ(encode_one_shot("in.bin", input), expected) << s.name;
    for (std::size_t size = 1; size <= 1100; ++size) {
      ASSERT_EQ(encode_streaming("in.bin", input, {size}), expected) << s.name << ", spans of " << size;
    }
  }
}

TEST(Streaming, EncodesTheSameTextInRandomSpansAndRooms) {
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> span_size(0, 9000);
  std::uniform_int_distribution<std::size_t> room_size(quodrel::encoder::min_out, 20'000);
  for (int round = 0; round < 40; ++round) {
    const bytes input = random_bytes(60'000, static_cast<unsigned>(round), round % 50);
    std::vector<std::size_t> sizes(13);
    std::generate(sizes.begin(), sizes.end(), [&] { return span_size(rng); });
    const std::string expected = reference_text("NAME", input);
    ASSERT_EQ(encode_streaming("name", input, sizes), expected) << "round " << round;
    ASSERT_EQ(encode_streaming("name", input, sizes, room_size(rng)), expected) << "round " << round;
  }
}

TEST(Streaming, TinyRoomsWriteNoMoreThanGivenAndStillFinish) {
  const bytes input = random_bytes(5000, 3, 20);
  const std::string expected = reference_text("A-LONGER-NAME.BIN", input);
  for (const std::size_t room : {quodrel::encoder::min_out, quodrel::encoder::min_out + 1,
                                 std::size_t{300}}) {
    EXPECT_EQ(encode_streaming("a-longer-name.bin", input, {1, 2, 3, 700}, room), expected)
        << room << " bytes of room";
  }
}

TEST(Streaming, EveryKernelGivesTheReferenceTextInSpans) {
  const bytes input = random_bytes(30'000, 11, 25);
  const std::string expected = reference_text("X", input);
  for (const encoding::kernel k : encoding::available_kernels()) {
    for (const std::size_t size : {std::size_t{1}, std::size_t{57}, std::size_t{500},
                                   std::size_t{4096}, std::size_t{30'000}}) {
      encoding::stream_encoder encoder("x", k);
      std::vector<char> room(encoding::stream_encoder::encode_bound(size) + 2);
      std::string text;
      for (std::span<const std::uint8_t> left(input); !left.empty();) {
        const auto span = left.first(std::min(size, left.size()));
        const auto step = encoder.encode(span, room);
        ASSERT_EQ(step.in_used, span.size());
        text.append(room.data(), step.written);
        left = left.subspan(span.size());
      }
      room.resize(encoding::stream_encoder::finish_bound);
      text.append(room.data(), encoder.finish(room));
      ASSERT_TRUE(encoder.finished());
      EXPECT_EQ(text, expected) << encoding::kernel_name(k) << ", spans of " << size;
    }
  }
}

// All-random data is where text grows most per byte; the bound must hold
// for every call with a room of exactly the bound, one byte at a time too.
TEST(Bounds, EncodeCallsStayWithinTheirBoundOnWorstCases) {
  const bytes random = random_bytes(50'000, 5);
  for (const std::size_t size : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096},
                                 std::size_t{50'000}}) {
    EXPECT_EQ(encode_streaming("r", random, {size}), reference_text("R", random)) << size;
  }
  EXPECT_EQ(encode_streaming("one", {0xFF}, {1}), reference_text("ONE", {0xFF}));
}

// Calls with only a line's room leave bytes taken but not yet encoded, as
// many as the encoder may hold; a call with the room of its bound then
// still takes its whole span, within that room, and the text is the same.
TEST(Bounds, AnEncodeCallAfterCallsShortOfRoomStaysWithinItsBound) {
  const bytes random = random_bytes(30'000, 9);
  for (const std::size_t span_size : {std::size_t{100}, std::size_t{3000}, std::size_t{7000}}) {
    for (const int short_calls : {1, 5, 30, 120}) {
      quodrel::encoder encoder("r");
      std::string text;
      std::vector<char> room(quodrel::encoder::min_out);
      std::span<const std::uint8_t> left(random);
      for (int call = 0; call < short_calls; ++call) {
        const encode_step step = encoder.encode(left.first(std::min(span_size, left.size())), room);
        text.append(room.data(), step.written);
        left = left.subspan(step.in_used);
      }
      for (; !left.empty();) {
        const auto span = left.first(std::min(span_size, left.size()));
        const std::size_t bound = quodrel::encoder::bound(span.size());
        std::vector<char> big(bound + guard_size, guard_byte);
        const encode_step step = encoder.encode(span, std::span(big).first(bound));
        ASSERT_EQ(step.in_used, span.size()) << span_size << " after " << short_calls;
        ASSERT_TRUE(guard_intact(big, bound)) << span_size << " after " << short_calls;
        text.append(big.data(), step.written);
        left = left.subspan(span.size());
      }
      std::vector<char> end(quodrel::encoder::finish_bound() + guard_size, guard_byte);
      text.append(end.data(), encoder.finish(std::span(end).first(quodrel::encoder::finish_bound())));
      EXPECT_TRUE(encoder.finished());
      EXPECT_TRUE(guard_intact(end, quodrel::encoder::finish_bound()));
      EXPECT_EQ(text, reference_text("R", random)) << span_size << " after " << short_calls;
    }
  }
}

TEST(Bounds, DecodeStaysWithinItsBoundOnRunsOfTheLongest) {
  // "~~" is 78 bytes for 2 characters: the most a text can grow.
  std::string text = "IN\r\n";
  for (int line = 0; line < 100; ++line) {
    text += std::string(76, '~') + "\r\n";
  }
  const decoded_one_shot decoded = decode_one_shot(text);
  EXPECT_EQ(decoded.bad_line, 0);
  EXPECT_EQ(decoded.data.size(), 100U * 38U * 78U - 1U);
}

// The decoder in spans, with rooms from the least that makes progress.
decoded_one_shot decode_streaming(const std::string& text, std::size_t span_size,
                                  std::size_t room_size) {
  quodrel::decoder decoder;
  std::vector<std::uint8_t> room(room_size + guard_size, static_cast<std::uint8_t>(guard_byte));
  const auto guarded = [&] {
    return std::all_of(room.begin() + static_cast<std::ptrdiff_t>(room_size), room.end(),
                       [](std::uint8_t b) { return b == static_cast<std::uint8_t>(guard_byte); });
  };
  decoded_one_shot result{{}, 0};
  for (std::span<const char> left(text); !left.empty() && result.bad_line == 0;) {
    auto span = left.first(std::min(span_size, left.size()));
    left = left.subspan(span.size());
    while (!span.empty() && result.bad_line == 0) {
      const decode_step step = decoder.decode(span, std::span(room).first(room_size));
      EXPECT_TRUE(guarded()) << "decode wrote past its room";
      if (step.bad_line == 0 && step.text_used == 0 && step.written == 0) {
        ADD_FAILURE() << "no progress with " << room_size << " bytes of room";
        return result;
      }
      result.data.insert(result.data.end(), room.begin(),
                         room.begin() + static_cast<std::ptrdiff_t>(step.written));
      result.bad_line = step.bad_line;
      span = span.subspan(step.text_used);
    }
  }
  if (result.bad_line == 0) {
    const decode_step step = decoder.finish(std::span(room).first(room_size));
    result.data.insert(result.data.end(), room.begin(),
                       room.begin() + static_cast<std::ptrdiff_t>(step.written));
    result.bad_line = step.bad_line;
  }
  return result;
}

TEST(Streaming, DecodesTheSameBytesInSpansOfEverySize) {
  const bytes input = random_bytes(3000, 9, 30);
  const std::string text = encoded_text(input);
  const decoded_one_shot expected = decode_one_shot(text);
  ASSERT_EQ(expected.bad_line, 0);
  ASSERT_EQ(expected.data, expected_decoding(input));
  for (std::size_t size = 1; size <= text.size(); size += size < 200 ? 1 : 97) {
    for (const std::size_t room : {quodrel::decoder::min_out, std::size_t{1000}}) {
      const decoded_one_shot streamed = decode_streaming(text, size, room);
      ASSERT_EQ(streamed.bad_line, 0) << size;
      ASSERT_EQ(streamed.data, expected.data) << "spans of " << size << ", room " << room;
    }
  }
}

TEST(Streaming, RoomsBelowTheLeastWriteNothing) {
  quodrel::decoder decoder;
  std::array<std::uint8_t, quodrel::decoder::min_out - 1> room{};
  const decode_step step = decoder.decode(std::string_view("IN\r\n~~\r\n"), room);
  EXPECT_EQ(step.text_used, 0U);
  EXPECT_EQ(step.written, 0U);
}

// After the finish has begun, even with the header not yet all written,
// an encode call takes no input and writes nothing: the text is that of
// the bytes taken before.
TEST(Streaming, AnEncodeCallAfterTheFinishTakesAndWritesNothing) {
  const bytes input = random_bytes(100, 4);
  quodrel::encoder encoder("name");
  std::vector<char> room(quodrel::encoder::bound(input.size()) + quodrel::encoder::finish_bound() +
                         quodrel::encoder::header_size(4));
  std::string text;
  const encode_step first = encoder.encode(input, std::span(room).first(1));
  EXPECT_EQ(first.in_used, 0U);
  text.append(room.data(), first.written);
  text.append(room.data(), encoder.finish(std::span(room).first(1)));
  const encode_step after = encoder.encode(input, room);
  EXPECT_EQ(after.in_used, 0U);
  EXPECT_EQ(after.written, 0U);
  while (!encoder.finished()) {
    text.append(room.data(), encoder.finish(room));
  }
  EXPECT_EQ(text, reference_text("NAME", {}));
  EXPECT_EQ(encoder.in(), 0);
}

class BadLines : public ::testing::TestWithParam<rejection> {};

// The library and unquodrel name the same line, in one-shot and in spans.
TEST_P(BadLines, AreNamedAsUnquodrelNamesThem) {
  const rejection& r = GetParam();
  const temp_dir dir;
  write_file(dir / "in.qdl", r.text);
  const process_result run = run_process(UNQUODREL_BINARY, {"in.qdl", "out.bin"}, dir.path().string());
  EXPECT_EQ(run.out, "\n?Bad line " + std::to_string(r.line) + " in file \"in.qdl\"\n");
  EXPECT_EQ(decode_one_shot(r.text).bad_line, r.line);
  for (const std::size_t size : {std::size_t{1}, std::size_t{5}, std::size_t{4096}}) {
    EXPECT_EQ(decode_streaming(r.text, size, quodrel::decoder::min_out).bad_line, r.line) << size;
  }
}

INSTANTIATE_TEST_SUITE_P(Library, BadLines, ::testing::ValuesIn(rejections()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(Counts, AreTheProgramsReportCounts) {
  const bytes input = random_bytes(600, 4);
  quodrel::encoder encoder("x");
  std::vector<char> room(quodrel::encoder::bound(input.size()) + quodrel::encoder::finish_bound() + 3);
  const auto step = encoder.encode(input, room);
  const std::size_t body = step.written + encoder.finish(std::span(room).subspan(step.written)) -
                           quodrel::encoder::header_size(1);
  EXPECT_EQ(encoder.in(), 600);
  EXPECT_EQ(encoder.out(), static_cast<std::int64_t>(body));

  const std::string text = encoded_text(input);
  quodrel::decoder decoder;
  std::vector<std::uint8_t> bytes_room(quodrel_decode_bound(text.size()));
  const auto decoded = decoder.decode(text, bytes_room);
  const auto finished = decoder.finish(std::span(bytes_room).subspan(decoded.written));
  EXPECT_EQ(decoder.in(), static_cast<std::int64_t>(text.size()));
  EXPECT_EQ(decoder.out(), static_cast<std::int64_t>(decoded.written + finished.written));
  EXPECT_EQ(decoder.out(), 600);
}

// The version is the project's, and the kernel named is the one the coders
// use: the fastest this processor runs.
TEST(LibraryIdentity, NamesItsVersionAndKernel) {
  EXPECT_STREQ(quodrel_version(), QUODREL_PROJECT_VERSION);
  EXPECT_EQ(quodrel::version(), QUODREL_PROJECT_VERSION);
  const auto kernels = encoding::available_kernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_EQ(quodrel::kernel(), encoding::kernel_name(kernels.back()));
  EXPECT_NE(quodrel::kernel(), "reference");
}

}  // namespace
}  // namespace quodrel::testing
