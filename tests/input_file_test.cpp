// The input file read a chunk at a time: whatever the chunk's size and the
// sizes the system reads, blocks come out as the file holds them; a failed
// read comes out after the bytes read before it; and an input dropped
// halfway has read only the chunks it handed out.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <optional>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "support/failing_calls.hpp"
#include "support/random_bytes.hpp"
#include "support/temp_dir.hpp"

namespace quodrel::testing {
namespace {

struct chunk_case {
  std::size_t chunk_size;
  std::size_t read_size;  // the most one read gives; 0: as asked
};

// A case's name in test names: chunks_of_512_reads_of_100.
void PrintTo(const chunk_case& c, std::ostream* out) {
  *out << "chunks_of_" << c.chunk_size << "_reads_";
  if (c.read_size == 0) {
    *out << "as_asked";
  } else {
    *out << "of_" << c.read_size;
  }
}

class InputChunks : public ::testing::TestWithParam<chunk_case> {
 protected:
  void SetUp() override { write_file(dir / "in", content); }

  failing_calls make_calls() const {
    failing_calls made;
    made.read_size = GetParam().read_size;
    return made;
  }

  std::optional<platform::input_file> open(failing_calls& with) {
    return platform::input_file::open(path.c_str(), with, buffer);
  }

  // Reads the whole file in blocks of changing sizes, as a coder would.
  static std::string read_all(platform::input_file& input) {
    std::string got;
    std::vector<std::uint8_t> block(block_sizes.back());
    for (std::size_t n = 0;; ++n) {
      const std::size_t size = input.read({block.data(), block_sizes[n % block_sizes.size()]});
      if (size == 0) {
        return got;
      }
      got.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
    }
  }

  static constexpr std::array<std::size_t, 4> block_sizes{500, 1, 77, 4096};
  std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(GetParam().chunk_size);
  temp_dir dir;
  const std::string path = dir / "in";
  const std::vector<std::uint8_t> content = random_bytes(50'000, 11);
};

TEST_P(InputChunks, BlocksComeOutAsTheFileHoldsThem) {
  failing_calls calls = make_calls();
  auto input = open(calls);
  ASSERT_TRUE(input);
  const std::string got = read_all(*input);
  EXPECT_TRUE(got == std::string(content.begin(), content.end()));  // not printed: long
  EXPECT_EQ(got.size(), content.size());
  std::vector<std::uint8_t> after(block_sizes.front());
  EXPECT_EQ(input->read(after), 0U);  // the end stays the end
}

TEST_P(InputChunks, AFailedReadComesAfterTheBytesBeforeIt) {
  failing_calls clean = make_calls();
  {
    auto input = open(clean);
    ASSERT_TRUE(input);
    read_all(*input);
  }
  ASSERT_GE(clean.reads, 3);
  for (const int n : {1, 2, 3, clean.reads / 2, clean.reads}) {
    failing_calls calls = make_calls();
    calls.fail_read = n;
    auto input = open(calls);
    ASSERT_TRUE(input);
    std::string got;
    std::vector<std::uint8_t> block(500);
    EXPECT_THROW(
        for (std::size_t size = input->read(block); size != 0; size = input->read(block)) {
          got.append(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(size));
        },
        platform::read_error)
        << "read " << n;
    // Every read before the failed one was whole and handed out.
    EXPECT_TRUE(std::string(content.begin(), content.end()).starts_with(got)) << "read " << n;
    EXPECT_EQ(calls.reads, n) << "read " << n;
  }
}

TEST_P(InputChunks, AnInputDroppedHalfwayReadsNothingAhead) {
  failing_calls calls = make_calls();
  {
    auto input = open(calls);
    ASSERT_TRUE(input);
    std::vector<std::uint8_t> block(GetParam().chunk_size + 1);
    EXPECT_GT(input->read(block), 0U);
    EXPECT_GT(input->read(block), 0U);
  }
  // One read for each chunk handed out, none ahead of them.
  EXPECT_EQ(calls.reads, 2);
  EXPECT_EQ(calls.reads_behind, 0);
}

INSTANTIATE_TEST_SUITE_P(Chunks, InputChunks,
                         ::testing::Values(chunk_case{4096, 0}, chunk_case{1000, 0},
                                           chunk_case{512, 100}, chunk_case{333, 7}),
                         [](const auto& param_info) { return ::testing::PrintToString(param_info.param); });

// The size the run goes by to judge an input large before reading it: a
// regular file's length when opened, and 0 where no length is known yet.
TEST(InputSize, IsTheLengthOfARegularFileAndZeroForOthers) {
  temp_dir dir;
  write_file(dir / "full", random_bytes(70'000, 3));
  write_file(dir / "empty", std::string());
  struct row {
    std::string path;
    std::uint64_t size;
  };
  for (const row& r : {row{dir / "full", 70'000}, row{dir / "empty", 0}, row{"/dev/null", 0}}) {
    failing_calls calls;
    std::vector<std::uint8_t> buffer(4096);
    const std::optional<platform::input_file> input =
        platform::input_file::open(r.path.c_str(), calls, buffer);
    ASSERT_TRUE(input.has_value()) << r.path;
    EXPECT_EQ(input->size(), r.size) << r.path;
  }
}

}  // namespace
}  // namespace quodrel::testing
