// Encodes a file with the streaming C++ interface: the input is read in
// pieces, each handed to the encoder, and the text it writes into a buffer
// of a fixed size goes to the output file. Writes what `quodrel IN OUT`
// writes.
//
//   encode_stream inputfile outputfile
#include <quodrel/quodrel.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

namespace {

bool put(std::FILE* out, std::span<const char> text) {
  return std::fwrite(text.data(), 1, text.size(), out) == text.size();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: encode_stream inputfile outputfile\n", stderr);
    return 1;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  std::FILE* out = in != nullptr ? std::fopen(argv[2], "wb") : nullptr;
  if (out == nullptr) {
    std::perror("encode_stream");
    return 1;
  }
  static std::array<std::uint8_t, 64 * 1024> bytes;
  // Room for the text of a whole piece: every call takes all of it.
  static std::array<char, 128 * 1024> text;
  quodrel::encoder encoder(argv[1]);
  bool ok = true;
  for (std::size_t got; ok && (got = std::fread(bytes.data(), 1, bytes.size(), in)) != 0;) {
    std::span<const std::uint8_t> piece(bytes.data(), got);
    while (ok && !piece.empty()) {
      const quodrel::encode_step step = encoder.encode(piece, text);
      ok = put(out, std::span(text).first(step.written));
      piece = piece.subspan(step.in_used);
    }
  }
  while (ok && !encoder.finished()) {
    ok = put(out, std::span(text).first(encoder.finish(text)));
  }
  ok = ok && !std::ferror(in) && std::fclose(out) == 0;
  std::fclose(in);
  if (!ok) {
    std::fputs("encode_stream: reading or writing failed\n", stderr);
    return 1;
  }
  std::printf("in: %lld, out: %lld\n", static_cast<long long>(encoder.in()),
              static_cast<long long>(encoder.out()));
  return 0;
}
