// Memory of a run: no allocation at all while a file is converted, and a
// peak resident set that does not grow with the input. This executable
// replaces the global operator new and delete to count every allocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <new>
#include <random>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

#include "app/decode_file.hpp"
#include "app/decode_in_parts.hpp"
#include "app/encode_file.hpp"
#include "app/encode_in_parts.hpp"
#include "platform/helper_thread.hpp"
#include "platform/files.hpp"
#include "support/memory_source.hpp"
#include "support/peak_memory.hpp"
#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace {

std::atomic<long> allocations{0};

void* counted_allocation(std::size_t size) {
  ++allocations;
  if (void* block = std::malloc(size == 0 ? 1 : size)) {
    return block;
  }
  throw std::bad_alloc();
}

void* counted_aligned_allocation(std::size_t size, std::align_val_t alignment) {
  ++allocations;
  const auto align = static_cast<std::size_t>(alignment);
  // aligned_alloc wants a size that is a multiple of the alignment.
  if (void* block = std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align)) {
    return block;
  }
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return counted_allocation(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept {
  return operator new(size, tag);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  return counted_aligned_allocation(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return counted_aligned_allocation(size, alignment);
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }

namespace quodrel::testing {
namespace {

namespace fs = std::filesystem;

// Keeps what a run prints in a fixed buffer, so that the console allocates nothing.
class fixed_console final : public platform::console {
 public:
  bool out(std::string_view text) override { return append(text); }
  bool err(std::string_view text) override { return append(text); }
  std::string_view text() const { return {buffer_.data(), size_}; }

 private:
  bool append(std::string_view text) {
    const std::size_t size = std::min(text.size(), buffer_.size() - size_);
    std::copy_n(text.begin(), size, buffer_.begin() + static_cast<std::ptrdiff_t>(size_));
    size_ += size;
    return size == text.size();
  }
  std::array<char, 512> buffer_{};
  std::size_t size_ = 0;
};

bytes mixed_bytes(std::size_t size) {
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> value(0, 255);
  bytes data(size);
  for (auto& b : data) {
    const int v = value(rng);
    b = static_cast<std::uint8_t>(v < 32 ? 0 : v);  // zero runs of every short length
  }
  return data;
}

TEST(Allocations, AreCountedHere) {
  const long before = allocations;
  auto text = std::make_unique<std::string>(100, 'x');
  EXPECT_EQ(text->size(), 100U);
  EXPECT_GT(allocations - before, 0);
}

TEST(Allocations, NoneDuringARun) {
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  write_file(in, mixed_bytes(200000));  // hundreds of blocks, thousands of lines
  const std::vector<const char*> args{"quodrel", in.c_str(), out.c_str()};
  fixed_console console;
  platform::system_calls& calls = platform::posix_system_calls();

  const long before = allocations;
  const int status = app::run_quodrel(args, calls, console);
  const long during = allocations - before;

  EXPECT_EQ(status, 0);
  EXPECT_TRUE(console.text().starts_with("Done, in: 200000, ")) << console.text();
  EXPECT_EQ(during, 0);
}

TEST(Allocations, NoneWhileEncodingInParts) {
  temp_dir dir;
  const std::string in = dir / "in";
  const std::string out = dir / "out";
  // Zero runs of every short length: cuts throughout.
  write_file(in, mixed_bytes(std::size_t{20} << 20));
  ASSERT_TRUE(app::encodes_in_parts(std::filesystem::file_size(in), in.c_str()) ||
              !platform::helper_thread::worthwhile());
  const std::vector<const char*> args{"quodrel", in.c_str(), out.c_str()};
  fixed_console console;

  const long before = allocations;
  const int status =
      app::run_quodrel(args, platform::posix_system_calls(), console, app::large_inputs::in_parts);
  const long during = allocations - before;

  EXPECT_EQ(status, 0) << console.text();
  EXPECT_EQ(during, 0);
}

TEST(Allocations, NoneWhileDecodingOnOneThreadOrInParts) {
  temp_dir dir;
  const std::string out = dir / "out";
  platform::system_calls& calls = platform::posix_system_calls();
  // The text of 200,000 bytes decodes on the run's thread, that of 20 MiB
  // in parts on threads of their own.
  for (const std::size_t size : {std::size_t{200000}, std::size_t{20} << 20}) {
    const std::string in = dir / ("in" + std::to_string(size));
    write_file(in, encoded_text(mixed_bytes(size)));
    ASSERT_EQ(std::filesystem::file_size(in) >= app::parts_after, size > 200000);
    const std::vector<const char*> args{"unquodrel", in.c_str(), out.c_str()};
    fixed_console console;

    const long before = allocations;
    const int status = app::run_unquodrel(args, calls, console);
    const long during = allocations - before;

    EXPECT_EQ(status, 0) << console.text();
    EXPECT_TRUE(console.text().ends_with(", out: " + std::to_string(size) + "\n")) << console.text();
    EXPECT_EQ(during, 0) << size;
  }
}

constexpr std::uintmax_t mebibyte = std::uintmax_t{1} << 20;
constexpr long kib_per_mebibyte = 1024;

// Bytes with few zero runs, whose text is some 4/3 of their size.
bytes dense_bytes(std::size_t size) { return random_bytes(size, 5, 2, 10); }

// Input sizes whose text passes the writer's start by the ring twice over,
// and by more.
std::size_t past_writer_start(std::size_t rings) {
  const std::size_t ring = platform::write_chunk_count * platform::write_chunk_size;
  return (static_cast<std::size_t>(platform::write_behind_after) + rings * ring) / 4 * 3;
}

class PeakMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (under_sanitizer) {
      GTEST_SKIP() << "the sanitizers' shadow memory and quarantine dwarf the program's own";
    }
  }
  // Writes `name` and returns the peak of a run of the program on it.
  peak_memory run_on(const char* name, const bytes& content) {
    write_file(dir / name, content);
    const peak_memory peak = measure_peak(QUODREL_BINARY, dir, name);
    std::cout << name << ": peak resident " << peak.resident_kib << " KiB, own " << peak.own_kib
              << " KiB\n";
    EXPECT_GT(peak.own_kib, 0) << name;
    EXPECT_LT(peak.resident_kib, resident_ceiling_kib) << name;
    return peak;
  }
  temp_dir dir;
};

// A small file needs little of the buffers: only the pages it reaches.
TEST_F(PeakMemory, OfASmallFileIsUnderThreeMebibytes) {
  constexpr long small_ceiling_kib = 3 * kib_per_mebibyte;
  const peak_memory peak = run_on("small", mixed_bytes(64 * 1024));
  EXPECT_LE(peak.resident_kib, small_ceiling_kib);
}

// Below the writer's start the run writes every chunk from the first: the
// rest of the output's ring is never touched.
TEST_F(PeakMemory, BelowTheWritersStartLeavesTheRestOfTheRingUntouched) {
  const peak_memory below = run_on("below", dense_bytes(4 * mebibyte));
  const peak_memory past = run_on("past", dense_bytes(past_writer_start(2)));
  const long untouched_kib =
      static_cast<long>((platform::write_chunk_count - 2) * platform::write_chunk_size / 1024);
  EXPECT_LT(below.own_kib + untouched_kib, past.own_kib);
}

// The file buffers are static and fixed: once an output has gone round the
// ring past the writer's start, memory must not grow with the file. The
// gibibyte of zeros (sparse) gives some 27 MB of text.
TEST_F(PeakMemory, IsFlatPastTheWritersStart) {
  std::vector<long> own;
  own.push_back(run_on("past", dense_bytes(past_writer_start(2))).own_kib);
  own.push_back(run_on("further", dense_bytes(past_writer_start(6))).own_kib);
  write_file(dir / "zeros", bytes{});
  fs::resize_file(dir.path() / "zeros", 1024 * mebibyte);
  const peak_memory zeros = measure_peak(QUODREL_BINARY, dir, "zeros");
  std::cout << "zeros: peak resident " << zeros.resident_kib << " KiB, own " << zeros.own_kib
            << " KiB\n";
  EXPECT_LT(zeros.resident_kib, resident_ceiling_kib);
  own.push_back(zeros.own_kib);
  const auto [low, high] = std::minmax_element(own.begin(), own.end());
  EXPECT_LE(*high - *low, own_slack_kib);
}

}  // namespace
}  // namespace quodrel::testing
