// Names as Windows takes them. The programs see UTF-8 (the header holds the
// name as given, the same bytes as on POSIX); the system takes UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace quodrel::platform {

// UTF-16 to UTF-8 and back; empty when the text is not valid (a lone
// surrogate, bad UTF-8).
std::string utf8_of(std::wstring_view wide);
std::wstring utf16_of(std::string_view utf8);

// `path` for the file calls: in UTF-16, and in the long form "\\?\C:\..."
// (or "\\?\UNC\server\...") once it, with `extra` characters more, would
// pass the old limit of MAX_PATH. Drive letters and both separators are
// taken as Windows takes them. Empty when `path` is not valid UTF-8.
std::wstring system_path(std::string_view path, std::size_t extra = 0);

// The same, always made absolute (long form or not): for calls that take
// nothing else, as ReplaceFileW under wine.
std::wstring full_system_path(std::string_view path, std::size_t extra = 0);

}  // namespace quodrel::platform
