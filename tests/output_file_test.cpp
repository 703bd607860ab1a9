// The output file's gathering chunk with pieces built in place at its tail:
// they reach the file whole and in order, mixed with ordinary writes that
// are copied, across flushes at the end of the chunk, and a failed flush is
// thrown as a write failure.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <filesystem>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "platform/file_writer.hpp"
#include "support/failing_calls.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

// A piece of output: built in place at the tail, or written from elsewhere
// and copied.
struct piece {
  std::string text;
  bool in_place;
};

// The n-th piece: lengths from 1 to 79, most built in place, some copied.
piece make_piece(std::size_t n) {
  const std::size_t length = 1 + (n * 37) % 79;
  return {std::string(length, static_cast<char>('A' + n % 26)), n % 5 != 3};
}

// A new output at `path`, gathered into `buffer` as a ring of `chunk_count`
// chunks.
std::optional<platform::gathered_output> gathered(const std::string& path, failing_calls& calls,
                                                  std::span<char> buffer,
                                                  std::size_t chunk_count = 1) {
  std::optional<platform::output_file> file = platform::output_file::create(path.c_str(), {}, calls);
  if (!file) {
    return std::nullopt;
  }
  return std::optional<platform::gathered_output>(std::in_place, std::move(*file), buffer,
                                                  chunk_count);
}

// A piece written into the room that free_room() gives; `room` is what it asks.
void write_in_place(platform::gathered_output& output, const std::string& text, std::size_t room) {
  const std::span<char> free = output.free_room(room);
  EXPECT_GE(free.size(), room);
  std::copy(text.begin(), text.end(), free.begin());
  output.write(free.first(text.size()));
}

struct chunk_case {
  std::size_t chunk_size;
  std::size_t room;  // asked of free_room() for every piece built in place
};

// A case's name in test names: chunks_of_100_room_80.
void PrintTo(const chunk_case& c, std::ostream* out) {
  *out << "chunks_of_" << c.chunk_size << "_room_" << c.room;
}

class OutputFileFreeRoom : public ::testing::TestWithParam<chunk_case> {
 protected:
  std::vector<char> chunk = std::vector<char>(GetParam().chunk_size);
  temp_dir dir;
  const std::string path = dir / "out";  // the output keeps a pointer to it
  failing_calls calls;
};

TEST_P(OutputFileFreeRoom, PiecesInPlaceAndCopiedReachTheFileInOrder) {
  const chunk_case c = GetParam();
  auto output = gathered(path, calls, chunk);
  ASSERT_TRUE(output);
  std::string expected;
  for (std::size_t n = 0; n < 500; ++n) {
    const piece p = make_piece(n);
    if (p.in_place) {
      write_in_place(*output, p.text, std::max(c.room, p.text.size()));
    } else {
      output->write(p.text);  // may straddle the end of the chunk
    }
    expected += p.text;
  }
  output->close();
  EXPECT_EQ(read_file(dir / "out"), expected);
  // A flush for tail room leaves less than that room unused, so each write
  // but the last carries more than the rest of the chunk.
  if (c.chunk_size > c.room) {
    EXPECT_LE(static_cast<std::size_t>(calls.writes), expected.size() / (c.chunk_size - c.room) + 1);
  }
}

TEST_P(OutputFileFreeRoom, AsksForRoomOnlyWhenTooLittleIsLeft) {
  const chunk_case c = GetParam();
  auto output = gathered(path, calls, chunk);
  ASSERT_TRUE(output);
  const std::string filler(c.chunk_size - c.room, 'x');
  output->write(filler);
  EXPECT_EQ(output->free_room(c.room).size(), c.room);
  EXPECT_EQ(calls.writes, 0);  // exactly the room is left: nothing is written yet
  output->write(std::string(1, 'y'));
  EXPECT_EQ(output->free_room(c.room).size(), c.chunk_size);  // written out, the whole chunk free
  EXPECT_EQ(calls.writes, 1);
  // Written into the new file that takes the output's name at the close.
  EXPECT_FALSE(std::filesystem::exists(dir / "out"));
  output->close();
  EXPECT_EQ(read_file(dir / "out"), filler + "y");
}

TEST_P(OutputFileFreeRoom, AFailedFlushForRoomIsAWriteError) {
  const chunk_case c = GetParam();
  calls.fail_write = 1;
  auto output = gathered(path, calls, chunk);
  ASSERT_TRUE(output);
  output->write(std::string(c.chunk_size - c.room + 1, 'x'));
  EXPECT_THROW(output->free_room(c.room), platform::write_error);
  output->discard();
}

INSTANTIATE_TEST_SUITE_P(Chunks, OutputFileFreeRoom,
                         ::testing::Values(chunk_case{80, 80}, chunk_case{100, 80},
                                           chunk_case{159, 80}, chunk_case{4096, 80},
                                           chunk_case{1000, 1}),
                         [](const auto& param_info) { return ::testing::PrintToString(param_info.param); });

// A ring of chunks written behind by a thread of their own: the file gets
// every piece in order whatever the ring's size and the system's write
// sizes, and a failed write comes out of a later call as a write error.
struct ring_case {
  std::size_t chunk_size;
  std::size_t chunk_count;
  std::size_t write_size;  // the most one write puts; 0: as asked
};

// A case's name in test names: 3_chunks_of_80_writes_of_7.
void PrintTo(const ring_case& c, std::ostream* out) {
  *out << c.chunk_count << "_chunks_of_" << c.chunk_size << "_writes_";
  if (c.write_size == 0) {
    *out << "as_asked";
  } else {
    *out << "of_" << c.write_size;
  }
}

class WriteBehind : public ::testing::TestWithParam<ring_case> {
 protected:
  failing_calls make_calls() const {
    failing_calls made;
    made.write_size = GetParam().write_size;
    return made;
  }

  // Writes pieces of every length into the ring, some built in place; the
  // text they make.
  std::string write_pieces(platform::gathered_output& output) const {
    std::string expected;
    for (std::size_t n = 0; n < piece_count; ++n) {
      const piece p = make_piece(n);
      if (p.in_place && p.text.size() <= GetParam().chunk_size) {
        write_in_place(output, p.text, p.text.size());
      } else {
        output.write(p.text);
      }
      expected += p.text;
    }
    return expected;
  }

  std::optional<platform::gathered_output> create(failing_calls& with) {
    return gathered(path, with, buffer, GetParam().chunk_count);
  }

  static constexpr std::size_t piece_count = 2000;
  std::vector<char> buffer = std::vector<char>(GetParam().chunk_size * GetParam().chunk_count);
  temp_dir dir;
  const std::string path = dir / "out";  // the output keeps a pointer to it
};

TEST_P(WriteBehind, PiecesReachTheFileInOrder) {
  failing_calls calls = make_calls();
  auto output = create(calls);
  ASSERT_TRUE(output);
  const std::string expected = write_pieces(*output);
  output->close();
  EXPECT_TRUE(read_file(dir / "out") == expected);  // not printed: long
  EXPECT_EQ(read_file(dir / "out").size(), expected.size());
  if (platform::helper_thread::worthwhile()) {
    EXPECT_GT(calls.writes_behind, 0);
  }
}

TEST_P(WriteBehind, AFailedWriteIsThrownAndNothingIsLeft) {
  failing_calls clean = make_calls();
  {
    auto output = create(clean);
    ASSERT_TRUE(output);
    write_pieces(*output);
    output->close();
  }
  ASSERT_GE(clean.writes, 3);
  const std::string clean_text = read_file(dir / "out");
  for (const int n : {1, 2, 3, clean.writes / 2, clean.writes - 1, clean.writes}) {
    failing_calls calls = make_calls();
    calls.fail_write = n;
    auto output = create(calls);
    ASSERT_TRUE(output);
    EXPECT_THROW(
        {
          write_pieces(*output);
          output->close();
        },
        platform::write_error)
        << "write " << n;
    output->discard();
    // The output of the clean run is left as it was, and no new file with it.
    EXPECT_TRUE(read_file(dir / "out") == clean_text) << "write " << n;
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out"}) << "write " << n;
    // The writer stops at the failed write.
    EXPECT_EQ(calls.writes, n) << "write " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Rings, WriteBehind,
                         ::testing::Values(ring_case{100, 2, 0}, ring_case{80, 3, 7},
                                           ring_case{4096, 4, 0}, ring_case{1000, 4, 300}),
                         [](const auto& param_info) { return ::testing::PrintToString(param_info.param); });

// Disk space taken ahead of the writes of a large output: asked a stretch at
// a time from where the last one ended, none for a small file, given back
// past the end once the file is complete; a refusal only ends the asking.
enum class write_path { run_alone, writer_behind, through };

struct space_case {
  const char* name;
  std::uint64_t size;
  write_path path;
};

void PrintTo(const space_case& c, std::ostream* out) { *out << c.name; }

class SpaceAhead : public ::testing::TestWithParam<space_case> {
 protected:
  static constexpr std::size_t chunk_size = std::size_t{64} << 10;
  static constexpr std::size_t ring_chunks = 4;

  // Writes GetParam().size bytes that tell their own offsets apart, gathered
  // or straight through the output file.
  std::string write_output(failing_calls& with) {
    auto file = platform::output_file::create(path.c_str(), {}, with);
    EXPECT_TRUE(file);
    if (GetParam().path == write_path::through) {
      return write_pieces(*file);
    }
    const std::size_t chunks = GetParam().path == write_path::writer_behind ? ring_chunks : 1;
    platform::gathered_output output(std::move(*file), buffer, chunks);
    return write_pieces(output);
  }

  template <typename Output>
  std::string write_pieces(Output& output) const {
    const std::uint64_t size = GetParam().size;
    std::string expected;
    expected.reserve(size);
    std::string piece;
    for (std::uint64_t n = 0; expected.size() < size; ++n) {
      piece.assign(std::min<std::uint64_t>(size - expected.size(), 1000 + n % 3000),
                   static_cast<char>('!' + n % 90));
      output.write(piece);
      expected += piece;
    }
    output.close();
    return expected;
  }

  std::vector<char> buffer = std::vector<char>(chunk_size * ring_chunks);
  temp_dir dir;
  const std::string path = dir / "out";
};

TEST_P(SpaceAhead, IsTakenInStretchesAndGivenBackPastTheEnd) {
  failing_calls calls;
  const std::string expected = write_output(calls);
  const std::string out = read_file(dir / "out");
  EXPECT_EQ(out.size(), expected.size());
  EXPECT_TRUE(out == expected);  // not printed: long
  const std::uint64_t size = GetParam().size;
  if (size <= platform::reserve_after) {
    EXPECT_TRUE(calls.reservations.empty()) << calls.reservations.size() << " asked";
    return;
  }
  ASSERT_FALSE(calls.reservations.empty());
#if defined(_WIN32)
  GTEST_SKIP() << "the disk blocks a file holds are POSIX's to show (st_blocks)";
#else
  struct stat status {};
  ASSERT_EQ(::stat(path.c_str(), &status), 0);
  if (calls.reservations.size() == 1 && status.st_blocks == 0) {
    GTEST_SKIP() << "this file system takes no reservations";
  }
  // The first starts within the first stretch past where reserving begins;
  // each later one where the one before ended, and they reach the end.
  EXPECT_LE(static_cast<std::uint64_t>(calls.reservations.front().offset),
            platform::reserve_after);
  for (std::size_t i = 1; i < calls.reservations.size(); ++i) {
    const auto& before = calls.reservations[i - 1];
    EXPECT_EQ(calls.reservations[i].offset, before.offset + before.length) << "reservation " << i;
  }
  const auto& last = calls.reservations.back();
  EXPECT_GE(static_cast<std::uint64_t>(last.offset + last.length), size);
  EXPECT_LT(static_cast<std::uint64_t>(last.offset), size);
  // Given back: what the file holds is about its size, not a stretch more.
  const std::uint64_t held = static_cast<std::uint64_t>(status.st_blocks) * 512;
  EXPECT_LT(held, size + platform::reservation_size / 4) << "bytes held on the disk";
#endif
}

TEST_P(SpaceAhead, ARefusalStopsTheAskingAndTheWritesGoOn) {
  failing_calls calls;
  calls.refuse_reservations = true;
  const std::string expected = write_output(calls);
  EXPECT_TRUE(read_file(dir / "out") == expected);
  EXPECT_EQ(calls.reservations.size(), GetParam().size > platform::reserve_after ? 1u : 0u);
}

TEST_P(SpaceAhead, AFailedGivingBackLeavesTheFileWhole) {
  failing_calls calls;
  calls.fail_truncates = true;  // the new file is never truncated before
  const std::string expected = write_output(calls);
  EXPECT_TRUE(read_file(dir / "out") == expected);
}

constexpr std::uint64_t mib = std::uint64_t{1} << 20;

INSTANTIATE_TEST_SUITE_P(
    Outputs, SpaceAhead,
    ::testing::Values(space_case{"small", platform::reserve_after, write_path::run_alone},
                      space_case{"just_past", platform::reserve_after + 1,
                                 write_path::run_alone},
                      space_case{"stretches", 3 * platform::reservation_size + mib,
                                 write_path::run_alone},
                      space_case{"stretches_behind", 3 * platform::reservation_size + mib,
                                 write_path::writer_behind},
                      space_case{"stretches_through", 2 * platform::reservation_size + 3,
                                 write_path::through}),
    [](const auto& param_info) { return ::testing::PrintToString(param_info.param); });

}  // namespace
}  // namespace quodrel::testing
