// The command line as Windows gives it to wmain, in UTF-16, made the UTF-8
// arguments the programs take, so that every name reaches the file calls
// whole whatever the console's code page.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace quodrel::platform {

class utf8_arguments {
 public:
  utf8_arguments(int argc, wchar_t** argv);
  utf8_arguments(const utf8_arguments&) = delete;
  utf8_arguments& operator=(const utf8_arguments&) = delete;

  std::span<const char* const> view() const { return pointers_; }

 private:
  std::vector<std::string> texts_;
  std::vector<const char*> pointers_;
};

}  // namespace quodrel::platform
