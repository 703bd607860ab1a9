// Writes the cases the C++ tests share into a directory, for the Python
// module's tests: the decoder's rejection table as rejections/NAME.txt with
// each bad line's number in rejections/lines.tsv, the sample inputs as
// samples/NAME.bin, and the text of the zero_runs sample with each damage
// a text channel does to it as damaged/KIND.qdl.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "quodrel/quodrel.h"
#include "support/channel_damage.hpp"
#include "support/random_bytes.hpp"
#include "support/rejections.hpp"

namespace {

namespace fs = std::filesystem;
using quodrel::testing::random_bytes;

// Used for both random samples and again in main() for the damaged text, so one change here keeps
// those inputs the same length.
constexpr std::size_t sample_size = 20'000;
constexpr int zero_percent = 30;
constexpr std::size_t long_zero_run = 5000;
constexpr std::size_t longest_item_run = 77;

struct sample {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

// Builds the inputs anew on each call. long_zeros is 5000 zeros, a 1 and 77 more zeros, 5078 bytes
// in all; the 1 splits the zeros into two runs, the second reaching the end of the input.
std::vector<sample> samples() {
  std::vector<std::uint8_t> long_zeros(long_zero_run, 0);
  long_zeros.push_back(1);
  long_zeros.insert(long_zeros.end(), longest_item_run, 0);
  return {{"empty", {}},
          {"one_byte", {0x41}},
          {"one_zero", {0x00}},
          {"random", random_bytes(sample_size, 1)},
          {"zero_runs", random_bytes(sample_size, 2, zero_percent)},
          {"long_zeros", long_zeros}};
}

// Binary mode keeps CR LF line ends and arbitrary sample bytes from being translated on the way
// out. An existing file is replaced, and a failed open gives false because the stream's error
// state outlasts the write.
bool write_file(const fs::path& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(data, static_cast<std::streamsize>(size));
  return static_cast<bool>(out);
}

bool write_rejections(const fs::path& dir) {
  fs::create_directories(dir);
  std::ofstream lines(dir / "lines.tsv");
  for (const auto& rejection : quodrel::testing::rejections()) {
    lines << rejection.name << '\t' << rejection.line << '\n';
    if (!write_file(dir / (std::string(rejection.name) + ".txt"), rejection.text.data(),
                    rejection.text.size())) {
      return false;
    }
  }
  return static_cast<bool>(lines);
}

bool write_samples(const fs::path& dir) {
  fs::create_directories(dir);
  for (const auto& s : samples()) {
    if (!write_file(dir / (std::string(s.name) + ".bin"),
                    reinterpret_cast<const char*>(s.bytes.data()), s.bytes.size())) {
      return false;
    }
  }
  return true;
}

// The result is the stem of a .qdl file, so two kinds must not share a name, or the later would
// overwrite the earlier. Without a default case, a compiler that checks enum switches can point
// out a kind that has no name here.
const char* damage_name(quodrel::testing::damage kind) {
  using quodrel::testing::damage;
  switch (kind) {
    case damage::none:
      return "none";
    case damage::lf_line_ends:
      return "lf_line_ends";
    case damage::trailing_blanks:
      return "trailing_blanks";
    case damage::end_mark:
      return "end_mark";
    case damage::no_final_line_end:
      return "no_final_line_end";
    case damage::all_of_them:
      return "all_of_them";
  }
  return "unknown";
}

bool write_damaged(const fs::path& dir, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(dir);
  const std::string name = "in.bin";
  // The string is first sized to the bound so that the encoder can write straight into it, then
  // cut to the length the encoder returns.
  std::string text(quodrel_encode_bound(name.size(), bytes.size()), '\0');
  text.resize(quodrel_encode(name.data(), name.size(), bytes.data(), bytes.size(), text.data()));
  for (const auto kind : quodrel::testing::every_damage) {
    const std::string damaged = quodrel::testing::damaged(text, kind);
    if (!write_file(dir / (std::string(damage_name(kind)) + ".qdl"), damaged.data(),
                    damaged.size())) {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: quodrel_python_fixtures DIRECTORY\n", stderr);
    return 1;
  }
  const fs::path dir = argv[1];
  // The seed, size and zero share must equal those of zero_runs in samples(), since
  // samples/zero_runs.bin is what the damaged texts stand for. The chain stops at the first step
  // that fails.
  const bool written = write_rejections(dir / "rejections") && write_samples(dir / "samples") &&
                       write_damaged(dir / "damaged", random_bytes(sample_size, 2, zero_percent));
  return written ? 0 : 1;
}
