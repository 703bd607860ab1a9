// The console streams on Windows. A console shows the UTF-8 messages as the
// characters they are (written as UTF-16); a file or pipe gets their bytes,
// as on POSIX.
#include <windows.h>

#include <string>

#include "platform/console.hpp"
#include "platform/windows/wide_path.hpp"

namespace quodrel::platform {
namespace {

bool is_console(HANDLE stream) {
  DWORD mode = 0;
  return GetConsoleMode(stream, &mode) != 0;
}

bool write_console(HANDLE stream, std::string_view text) {
  const std::wstring wide = utf16_of(text);
  DWORD put = 0;
  return !wide.empty() &&
         WriteConsoleW(stream, wide.data(), static_cast<DWORD>(wide.size()), &put, nullptr) != 0 &&
         put == wide.size();
}

bool write_all(DWORD which, std::string_view text) {
  const HANDLE stream = GetStdHandle(which);
  if (stream == nullptr || stream == INVALID_HANDLE_VALUE) {
    return false;
  }
  if (is_console(stream) && write_console(stream, text)) {
    return true;
  }
  while (!text.empty()) {
    DWORD put = 0;
    const auto size = static_cast<DWORD>(text.size() < MAXDWORD ? text.size() : MAXDWORD);
    if (WriteFile(stream, text.data(), size, &put, nullptr) == 0 || put == 0) {
      return false;
    }
    text.remove_prefix(put);
  }
  return true;
}

class windows_streams final : public console {
 public:
  bool out(std::string_view text) override { return write_all(STD_OUTPUT_HANDLE, text); }
  bool err(std::string_view text) override { return write_all(STD_ERROR_HANDLE, text); }
};

}  // namespace

console& windows_console() {
  static windows_streams streams;
  return streams;
}

}  // namespace quodrel::platform
