#include "kernels/kernel.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "decoder/bulk_decoder.hpp"
#include "encoder/bulk_encoder.hpp"
#include "kernels/kernel_table.hpp"

namespace quodrel::kernels {
namespace {

bool always() { return true; }
#if defined(__x86_64__)
bool has_ssse3() { return __builtin_cpu_supports("ssse3"); }
bool has_avx2() { return __builtin_cpu_supports("avx2"); }
// Its item loop is the AVX2 coder's.
bool has_avx512() {
  return has_avx2() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
         __builtin_cpu_supports("avx512vbmi");
}
#endif

namespace encoder_kernels = encoding::bulk;
namespace decoder_kernels = decoding::bulk;

// Every kernel's name, in the order of the enum.
constexpr std::array<std::string_view, 7> kernel_names{"reference", "scalar", "ssse3", "avx2",
                                                       "neon",      "avx512", "wasm_simd"};
static_assert(kernel_names.size() == static_cast<std::size_t>(kernel::wasm_simd) + 1);

// Every kernel built for this processor family, slower before faster, with
// its encoder and its decoder: a new kernel is one more row.
struct kernel_row {
  kernel k;
  bool (*processor_has)();
  // Both null for the reference, which works byte by byte and character by
  // character.
  const encoder_kernels::encoder_kernel& (*encoder)();
  const decoder_kernels::decoder_kernel& (*decoder)();
};

constexpr std::array kernel_rows{
    kernel_row{kernel::reference, always, nullptr, nullptr},
    kernel_row{kernel::scalar, always, encoder_kernels::scalar_encoder,
               decoder_kernels::scalar_decoder},
#if defined(__x86_64__)
    kernel_row{kernel::ssse3, has_ssse3, encoder_kernels::ssse3_encoder,
               decoder_kernels::ssse3_decoder},
    kernel_row{kernel::avx2, has_avx2, encoder_kernels::avx2_encoder, decoder_kernels::avx2_decoder},
    // Decodes with the AVX2 kernel: the decoder has no AVX-512 kernel.
    kernel_row{kernel::avx512, has_avx512, encoder_kernels::avx512_encoder, decoder_kernels::avx2_decoder},
#endif
#if defined(__aarch64__)
    // Advanced SIMD is part of every AArch64 processor.
    kernel_row{kernel::neon, always, encoder_kernels::neon_encoder, decoder_kernels::neon_decoder},
#endif
#if defined(__wasm_simd128__)
    // SIMD is a property of the whole WebAssembly module: a module built
    // with it runs only where the engine has it.
    kernel_row{kernel::wasm_simd, always, encoder_kernels::wasm_simd_encoder,
               decoder_kernels::wasm_simd_decoder},
#endif
};

const kernel_row* row_of(kernel k) {
  for (const kernel_row& row : kernel_rows) {
    if (row.k == k) {
      return &row;
    }
  }
  return nullptr;
}

// Asking for a kernel the processor lacks is a fault of the caller: running
// another in its place would hide it.
const kernel_row& runnable_row(kernel k) {
  const kernel_row* row = row_of(k);
  if (row == nullptr || !row->processor_has()) {
    std::abort();
  }
  return *row;
}

struct kernel_list {
  std::array<kernel, kernel_rows.size()> kernels{};
  std::size_t size = 0;
};

// Asked of the processor once, on first use.
const kernel_list& detected_kernels() {
  static const kernel_list list = [] {
    kernel_list found;
    for (const kernel_row& row : kernel_rows) {
      if (row.processor_has()) {
        found.kernels[found.size++] = row.k;
      }
    }
    return found;
  }();
  return list;
}

// "QUODREL_KERNEL=name names no kernel; kernels here: reference, scalar,
// ...", cut where it is too long for the room.
std::string_view write_refusal(std::string_view name, std::string_view why, std::span<char> room) {
  std::size_t size = 0;
  const auto add = [&](std::string_view piece) {
    const std::size_t taken = std::min(piece.size(), room.size() - size);
    std::copy_n(piece.begin(), taken, room.begin() + static_cast<std::ptrdiff_t>(size));
    size += taken;
  };
  constexpr std::size_t name_shown = 32;
  add(kernel_variable);
  add("=");
  add(name.substr(0, name_shown));
  add(" ");
  add(why);
  add("; kernels here:");
  std::string_view separator = " ";
  for (const kernel k : available_kernels()) {
    add(separator);
    add(kernel_name(k));
    separator = ", ";
  }
  return {room.data(), size};
}

constexpr std::size_t refusal_room = 192;

// The choice of kernel_variable, made once, with the refusal's text.
struct made_choice {
  // The room is one longer than the refusal may be and starts zeroed, so
  // the text ends in a zero byte for the C interface.
  made_choice()
      : choice(choose_kernel(std::getenv(kernel_variable.data()),
                             std::span(room).first(refusal_room))) {}
  made_choice(const made_choice&) = delete;
  made_choice& operator=(const made_choice&) = delete;

  std::array<char, refusal_room + 1> room{};  // before the choice, which writes into it
  const kernel_choice choice;
};

const made_choice& environment_choice() {
  static const made_choice made;
  return made;
}

}  // namespace

std::span<const kernel> available_kernels() {
  const kernel_list& list = detected_kernels();
  return {list.kernels.data(), list.size};
}

kernel best_kernel() { return available_kernels().back(); }

std::string_view kernel_name(kernel k) {
  const auto index = static_cast<std::size_t>(k);
  return index < kernel_names.size() ? kernel_names[index] : std::string_view("unknown");
}

bool is_built(kernel k) { return row_of(k) != nullptr; }

bool processor_has(kernel k) {
  const kernel_row* row = row_of(k);
  return row != nullptr && row->processor_has();
}

kernel_choice choose_kernel(const char* named, std::span<char> room) {
  if (named == nullptr || *named == '\0') {
    return {best_kernel(), {}};
  }
  const std::string_view name(named);
  const auto* found = std::find(kernel_names.begin(), kernel_names.end(), name);
  const auto k = static_cast<kernel>(found - kernel_names.begin());
  if (found != kernel_names.end() && processor_has(k)) {
    return {k, {}};
  }
  const std::string_view why = found == kernel_names.end() ? "names no kernel"
                               : is_built(k)              ? "names a kernel this processor lacks"
                                                          : "names a kernel not built here";
  return {best_kernel(), write_refusal(name, why, room)};
}

kernel chosen_kernel() { return environment_choice().choice.chosen; }

std::string_view kernel_refusal() { return environment_choice().choice.refusal; }

}  // namespace quodrel::kernels

namespace quodrel::encoding::bulk {

const encoder_kernel* encoder_for(kernels::kernel k) {
  const auto& row = kernels::runnable_row(k);
  return row.encoder == nullptr ? nullptr : &row.encoder();
}

}  // namespace quodrel::encoding::bulk

namespace quodrel::decoding::bulk {

const decoder_kernel* decoder_for(kernels::kernel k) {
  const auto& row = kernels::runnable_row(k);
  return row.decoder == nullptr ? nullptr : &row.decoder();
}

}  // namespace quodrel::decoding::bulk
