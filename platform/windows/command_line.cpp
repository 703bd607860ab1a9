#include "platform/windows/command_line.hpp"

#include <cstddef>

#include "platform/windows/wide_path.hpp"

namespace quodrel::platform {

utf8_arguments::utf8_arguments(int argc, wchar_t** argv) {
  const std::span<wchar_t* const> wide(argv, static_cast<std::size_t>(argc));
  texts_.reserve(wide.size());
  for (const wchar_t* argument : wide) {
    texts_.push_back(utf8_of(argument));
  }
  pointers_.reserve(texts_.size());
  for (const std::string& text : texts_) {
    pointers_.push_back(text.c_str());
  }
}

}  // namespace quodrel::platform
