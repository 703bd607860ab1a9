// The public interface: the one-shot C functions against the programs'
// output, streaming in spans of every size against one-shot and against the
// reference kernel, the decoder's bad lines against unquodrel's, and the
// documented bounds on the worst cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <type_traits>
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
      const std::size_t header = quodrel::encoder::header_size(name.size());
      EXPECT_EQ(encoder.out(), static_cast<std::int64_t>(text.size() - std::min(text.size(), header)))
          << "the body count is not that of the text handed out";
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
    if (written == 0 && !encoder.finished()) {
      ADD_FAILURE() << "a finish with " << room_size << " bytes of room wrote nothing";
      return text;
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
  for (const auto& line : encode_lines(source, kernels::kernel::reference).lines) {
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
  for (const kernels::kernel k : kernels::available_kernels()) {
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
      EXPECT_EQ(text, expected) << kernels::kernel_name(k) << ", spans of " << size;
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

// Encodes `left` in spans of `span_size`, each call given exactly
// `room_for(span size)` bytes of room with guard bytes behind it, then
// finishes in `finish_room()` bytes; returns the text. A call that does not
// take its whole span, does not finish or writes past its room fails.
template <typename RoomFor, typename FinishRoom>
std::string encode_rest_in_rooms(quodrel::encoder& encoder, std::span<const std::uint8_t> left,
                                 std::size_t span_size, RoomFor room_for, FinishRoom finish_room) {
  std::string text;
  for (; !left.empty();) {
    const auto span = left.first(std::min(span_size, left.size()));
    const std::size_t room_size = room_for(span.size());
    std::vector<char> room(room_size + guard_size, guard_byte);
    const encode_step step = encoder.encode(span, std::span(room).first(room_size));
    EXPECT_EQ(step.in_used, span.size()) << "a call did not take its whole span of " << span.size();
    EXPECT_TRUE(guard_intact(room, room_size)) << "a call wrote past its room";
    text.append(room.data(), step.written);
    left = left.subspan(step.in_used);
  }
  const std::size_t end_size = finish_room();
  std::vector<char> end(end_size + guard_size, guard_byte);
  text.append(end.data(), encoder.finish(std::span(end).first(end_size)));
  EXPECT_TRUE(encoder.finished()) << "the finish did not finish";
  EXPECT_TRUE(guard_intact(end, end_size)) << "the finish wrote past its room";
  return text;
}

// Calls with a line's room or less leave bytes taken but not yet encoded,
// as many as the encoder may hold; a call with the room of its bound then
// still takes its whole span, within that room, and the text is the same.
TEST(Bounds, AnEncodeCallAfterCallsShortOfRoomStaysWithinItsBound) {
  const bytes random = random_bytes(30'000, 9);
  for (const std::size_t span_size : {std::size_t{100}, std::size_t{3000}, std::size_t{7000}}) {
    for (const int short_calls : {1, 5, 30, 120}) {
      for (const std::size_t short_room :
           {std::size_t{1}, std::size_t{7}, quodrel::encoder::min_out}) {
        quodrel::encoder encoder("r");
        std::string text;
        std::vector<char> room(short_room);
        std::span<const std::uint8_t> left(random);
        for (int call = 0; call < short_calls; ++call) {
          const encode_step step =
              encoder.encode(left.first(std::min(span_size, left.size())), room);
          text.append(room.data(), step.written);
          left = left.subspan(step.in_used);
        }
        SCOPED_TRACE(std::to_string(span_size) + " after " + std::to_string(short_calls) +
                     " calls of room " + std::to_string(short_room));
        text += encode_rest_in_rooms(
            encoder, left, span_size, [](std::size_t size) { return quodrel::encoder::bound(size); },
            [] { return quodrel::encoder::finish_bound(); });
        EXPECT_EQ(text, reference_text("R", random))
            << span_size << " after " << short_calls << " calls of room " << short_room;
      }
    }
  }
}

// The room an encoder gives for its next call, in whatever state calls
// short of room left it: with exactly that room a call takes its whole
// span (a finish writes the whole rest) and writes no further, and a new
// encoder's room for a small input is near a line's.
TEST(Bounds, TheRoomOfAnEncoderHoldsInTheStateItIsIn) {
  const bytes input = concat({random_bytes(20'000, 17), repeated(6000, 0), random_bytes(9000, 18, 40)});
  std::mt19937 rng(5);
  std::uniform_int_distribution<std::size_t> short_room(1, quodrel::encoder::min_out + 10);
  for (const std::size_t span_size : {std::size_t{1}, std::size_t{100}, std::size_t{3000},
                                      std::size_t{7000}}) {
    for (const int short_calls : {0, 1, 5, 40, 300}) {
      quodrel::encoder encoder("some.bin");
      std::string text;
      std::span<const std::uint8_t> left(input);
      for (int call = 0; call < short_calls && !left.empty(); ++call) {
        std::vector<char> room(short_room(rng));
        const encode_step step = encoder.encode(left.first(std::min(span_size, left.size())), room);
        text.append(room.data(), step.written);
        left = left.subspan(step.in_used);
      }
      const auto room_for = [&](std::size_t size) {
        const std::size_t room = encoder.room(size);
        EXPECT_LE(room, quodrel::encoder::bound(size) + quodrel::encoder::header_size(8) +
                            quodrel::encoder::min_out);
        return room;
      };
      SCOPED_TRACE(std::to_string(span_size) + " after " + std::to_string(short_calls));
      text += encode_rest_in_rooms(encoder, left, span_size, room_for,
                                   [&] { return encoder.finish_room(); });
      EXPECT_EQ(text, reference_text("SOME.BIN", input)) << span_size << " after " << short_calls;
    }
  }
  const quodrel::encoder fresh("in.bin");
  EXPECT_LT(fresh.room(1), quodrel::encoder::header_size(6) + 2 * quodrel::encoder::min_out);
  EXPECT_LT(fresh.finish_room(), quodrel::encoder::header_size(6) + 2 * quodrel::encoder::min_out);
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
  while (result.bad_line == 0 && !decoder.finished()) {
    const decode_step step = decoder.finish(std::span(room).first(room_size));
    EXPECT_TRUE(guarded()) << "finish wrote past its room";
    if (step.bad_line == 0 && step.written == 0 && !decoder.finished()) {
      ADD_FAILURE() << "a finish with " << room_size << " bytes of room wrote nothing";
      return result;
    }
    result.data.insert(result.data.end(), room.begin(),
                       room.begin() + static_cast<std::ptrdiff_t>(step.written));
    result.bad_line = step.bad_line;
  }
  EXPECT_TRUE(decoder.finished());
  EXPECT_EQ(decoder.out(), std::ssize(result.data)) << "the count is not that of the bytes handed out";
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

// Every room from one byte up to past the room for full speed gives the
// same text and bytes, every call making progress (the helpers fail a
// call that makes none).
TEST(AnyRoom, EncodesTheReferenceTextWithRoomsFromOneByte) {
  const bytes input = random_bytes(2500, 12, 30);
  const std::string expected = reference_text("SOME-NAME", input);
  for (std::size_t room = 1; room <= quodrel::encoder::min_out + 2; ++room) {
    ASSERT_EQ(encode_streaming("some-name", input, {1, 5, 700}, room), expected) << room;
  }
  const bytes zeros = repeated(9000, 0);
  for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{77}}) {
    EXPECT_EQ(encode_streaming("z", zeros, {9000}, room), reference_text("Z", zeros)) << room;
  }
}

TEST(AnyRoom, DecodesTheSameBytesWithRoomsFromOneByte) {
  const bytes input = random_bytes(2500, 13, 30);
  const std::string text = encoded_text(input);
  for (std::size_t room = 1; room <= quodrel::decoder::min_out + 2; ++room) {
    for (const std::size_t span : {std::size_t{1}, std::size_t{7}, text.size()}) {
      const decoded_one_shot streamed = decode_streaming(text, span, room);
      ASSERT_EQ(streamed.bad_line, 0) << room;
      ASSERT_EQ(streamed.data, expected_decoding(input)) << "room " << room << ", spans of " << span;
    }
  }
}

// A finish short of room writes what it can and is called again; the bytes
// held back and a bad line at the end are never lost.
TEST(AnyRoom, ShortFinishesLoseNeitherBytesNorBadLines) {
  const struct {
    const char* name;
    std::string text;
    std::size_t bytes;
    std::int64_t bad_line;
  } cases[] = {
      {"two groups", "H\r\n@D93@D80\r\n", 5, 0},
      {"a run", "H\r\n@D93~~\r\n", 3 + 77, 0},
      {"empty text", "", 0, 1},
      {"header only", "H\r\n", 0, 2},
      {"cut group", "H\r\n@D93@D", 0, 2},
  };
  for (const auto& c : cases) {
    for (const std::size_t room : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
      const decoded_one_shot streamed = decode_streaming(c.text, c.text.size() + 1, room);
      EXPECT_EQ(streamed.bad_line, c.bad_line) << c.name << ", room " << room;
      if (c.bad_line == 0) {
        EXPECT_EQ(streamed.data.size(), c.bytes) << c.name << ", room " << room;
        EXPECT_EQ(streamed.data, decode_one_shot(c.text).data) << c.name << ", room " << room;
      }
    }
  }
}

// A call with no room takes nothing, writes nothing and finishes nothing;
// the calls after it give the whole text and bytes.
TEST(AnyRoom, ACallWithNoRoomChangesNothing) {
  const bytes input = {0x41, 0x42, 0x43, 0x44};
  quodrel::encoder encoder("n");
  // One byte of room, in a buffer larger than the room.
  std::array<char, 8> buffer{};
  const std::span<char> one = std::span(buffer).first(1);
  std::string text;
  EXPECT_EQ(encoder.encode(input, std::span<char>()).in_used, 0U);
  for (std::span<const std::uint8_t> left(input); !left.empty();) {
    const encode_step step = encoder.encode(left, one);
    ASSERT_LE(step.written, one.size());
    left = left.subspan(step.in_used);
    text.append(one.data(), step.written);
  }
  EXPECT_EQ(encoder.finish(std::span<char>()), 0U);
  EXPECT_EQ(encoder.out(), static_cast<std::int64_t>(text.size()) - 3);
  while (!encoder.finished()) {
    EXPECT_EQ(encoder.encode(input, std::span<char>()).written, 0U);
    const std::size_t written = encoder.finish(one);
    ASSERT_LE(written, one.size());
    text.append(one.data(), written);
  }
  EXPECT_EQ(text, reference_text("N", input));

  quodrel::decoder decoder;
  std::array<std::uint8_t, 8> byte_buffer{};
  const std::span<std::uint8_t> byte = std::span(byte_buffer).first(1);
  const decode_step none = decoder.decode(text, std::span<std::uint8_t>());
  EXPECT_EQ(none.text_used + none.written, 0U);
  bytes back;
  for (std::span<const char> left(text); !left.empty();) {
    const decode_step step = decoder.decode(left, byte);
    left = left.subspan(step.text_used);
    back.insert(back.end(), byte.begin(), byte.begin() + static_cast<std::ptrdiff_t>(step.written));
  }
  const decode_step unfinished = decoder.finish(std::span<std::uint8_t>());
  EXPECT_EQ(unfinished.written, 0U);
  EXPECT_FALSE(decoder.finished());
  while (!decoder.finished()) {
    const decode_step step = decoder.finish(byte);
    ASSERT_EQ(step.bad_line, 0);
    back.insert(back.end(), byte.begin(), byte.begin() + static_cast<std::ptrdiff_t>(step.written));
  }
  EXPECT_EQ(back, expected_decoding(input));

  // An empty text is bad at line 1, found by the first finish with room.
  quodrel::decoder empty;
  EXPECT_EQ(empty.finish(std::span<std::uint8_t>()).bad_line, 0);
  EXPECT_FALSE(empty.finished());
  EXPECT_EQ(empty.finish(byte).bad_line, 1);
  EXPECT_TRUE(empty.finished());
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

// The encoder keeps a view of its name: it is made from names that outlive
// it, never from a temporary string.
TEST(EncoderName, IsNeverATemporaryString) {
  static_assert(!std::is_constructible_v<quodrel::encoder, std::string>);
  static_assert(!std::is_constructible_v<quodrel::encoder, std::string&&>);
  static_assert(std::is_constructible_v<quodrel::encoder, std::string&>);
  static_assert(std::is_constructible_v<quodrel::encoder, const std::string&>);
  static_assert(std::is_constructible_v<quodrel::encoder, std::string_view>);
  static_assert(std::is_constructible_v<quodrel::encoder, const char*>);
  const std::string name = "a.bin";
  const char* const pointer = "a.bin";
  std::array<char, 64> room{};
  quodrel::encoder from_string(name);
  quodrel::encoder from_pointer(pointer);
  EXPECT_EQ(std::string(room.data(), from_string.encode({}, room).written), "A.BIN\r\n");
  EXPECT_EQ(std::string(room.data(), from_pointer.encode({}, room).written), "A.BIN\r\n");
}

// For a new encoder, one call with quodrel_encode_bound's room takes all the
// input and the finish writes the rest: small inputs need little room.
TEST(Bounds, TheOneShotBoundHoldsForEverySmallInput) {
  const bytes random = random_bytes(400, 21);
  const bytes zeros = repeated(400, 0);
  for (std::size_t size = 0; size <= 400; ++size) {
    for (const bytes* source : {&random, &zeros}) {
      const bytes input(source->begin(), source->begin() + static_cast<std::ptrdiff_t>(size));
      ASSERT_EQ(encode_one_shot("n", input), reference_text("N", input)) << size;
    }
  }
  EXPECT_LT(quodrel_encode_bound(0, 1), 2 * quodrel::encoder::min_out);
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
  EXPECT_STREQ(QUODREL_VERSION_STRING, QUODREL_PROJECT_VERSION);
  EXPECT_EQ(std::to_string(QUODREL_VERSION_MAJOR) + "." + std::to_string(QUODREL_VERSION_MINOR) +
                "." + std::to_string(QUODREL_VERSION_PATCH),
            QUODREL_PROJECT_VERSION);
  // The best kernel, unless QUODREL_KERNEL chooses another.
  EXPECT_EQ(quodrel::kernel(), kernels::kernel_name(kernels::chosen_kernel()));
  if (std::getenv("QUODREL_KERNEL") == nullptr) {
    EXPECT_EQ(quodrel::kernel(), kernels::kernel_name(kernels::best_kernel()));
    EXPECT_NE(quodrel::kernel(), "reference");
    EXPECT_TRUE(quodrel::kernel_refusal().empty());
  }
}

TEST(Kernel, TheEnvironmentsChoiceIsTakenOrRefusedWithItsReason) {
  const char* named = std::getenv("QUODREL_KERNEL");
  std::array<char, 192> room{};
  const auto choice = kernels::choose_kernel(named, room);
  EXPECT_EQ(quodrel::kernel(), kernels::kernel_name(choice.chosen));
  EXPECT_EQ(quodrel::kernel_refusal(), choice.refusal);
  EXPECT_EQ(quodrel_kernel_refusal() == nullptr, choice.refusal.empty());
}

}  // namespace
}  // namespace quodrel::testing
