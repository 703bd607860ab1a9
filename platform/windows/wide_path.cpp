/*
 * Turns UTF-8 names into the UTF-16 paths the file calls take, and back. Both path functions
 * convert through utf16_of() and, where the path needs it, go on to absolute(), which adds the
 * long lead. An empty result stands for empty or invalid text.
 */
#include "platform/windows/wide_path.hpp"

#include <windows.h>

#include <climits>

namespace quodrel::platform {
namespace {

constexpr std::wstring_view long_lead = L"\\\\?\\";
constexpr std::wstring_view long_unc_lead = L"\\\\?\\UNC\\";
constexpr std::wstring_view unc_lead = L"\\\\";

bool fits_int(std::size_t size) { return size <= static_cast<std::size_t>(INT_MAX); }

// `wide` made absolute, in the long form once it and `extra` characters
// would pass MAX_PATH; as it is when the system cannot make it absolute.
std::wstring absolute(std::wstring wide, std::size_t extra) {
  // This size counts the terminating null, the second call's result does not: C:\a gives 5, then
  // 4. A result that is not smaller means the path no longer fitted, as when the current directory
  // changed in between.
  const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  std::wstring full(size, L'\0');
  const DWORD written = size == 0 ? 0 : GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (written == 0 || written >= size) {
    return wide;  // the system says why when the file is opened
  }
  full.resize(written);
  // MAX_PATH, 260, includes the terminating null: 250 characters with 9 extra stay as they are,
  // with 10 they get the long lead.
  if (full.size() + extra < MAX_PATH) {
    return full;
  }
  if (full.starts_with(unc_lead)) {
    return std::wstring(long_unc_lead) + full.substr(unc_lead.size());
  }
  return std::wstring(long_lead) + full;
}

}  // namespace

std::string utf8_of(std::wstring_view wide) {
  if (wide.empty() || !fits_int(wide.size())) {
    return {};
  }
  const int length = static_cast<int>(wide.size());
  // The flag makes a lone surrogate fail with size 0 instead of becoming a replacement character.
  const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, nullptr,
                                       0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, wide.data(), length, text.data(), size,
                        nullptr, nullptr);
  }
  return text;
}

std::wstring utf16_of(std::string_view utf8) {
  if (utf8.empty() || !fits_int(utf8.size())) {
    return {};
  }
  const int length = static_cast<int>(utf8.size());
  const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), length, wide.data(), size);
  }
  return wide;
}

std::wstring system_path(std::string_view path, std::size_t extra) {
  std::wstring wide = utf16_of(path);
  // A path already in the long form must skip absolute(), which would take its first two
  // backslashes for a server path.
  if (wide.empty() || wide.size() + extra < MAX_PATH || wide.starts_with(long_lead)) {
    return wide;
  }
  return absolute(std::move(wide), extra);
}

std::wstring full_system_path(std::string_view path, std::size_t extra) {
  std::wstring wide = utf16_of(path);
  if (wide.empty() || wide.starts_with(long_lead)) {
    return wide;
  }
  return absolute(std::move(wide), extra);
}

}  // namespace quodrel::platform
