// The two built programs as one table, for the end-to-end cases they share:
// quodrel runs on bytes, unquodrel on the text of bytes.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "support/random_bytes.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"
#include "support/text_codec.hpp"

namespace quodrel::testing {

struct program {
  const char* name;
  const char* binary;
  const char* usage;   // printed on standard error for a wrong argument count
  bool writes_header;  // the output starts with a line naming the input
};

inline void PrintTo(const program& p, std::ostream* out) { *out << p.name; }

inline const std::array<program, 2> both_programs = {
    program{"quodrel", QUODREL_BINARY, "usage: quodrel inputfile outputfile\n", true},
    program{"unquodrel", UNQUODREL_BINARY,
            "usage: unquodrel inputfile outputfile\n"
            "The decoded file may end with one zero byte more than the original.\n",
            false}};

inline std::string program_name(const ::testing::TestParamInfo<program>& param_info) {
  return param_info.param.name;
}

// What `p` takes as input: bytes for quodrel, the text of bytes for
// unquodrel. Mostly random, with short zero runs: the text is a little
// larger than the bytes.
inline std::string input_for(const program& p, std::size_t data_size, unsigned seed) {
  const bytes data = random_bytes(data_size, seed, 2, 20);
  return p.writes_header ? std::string(data.begin(), data.end()) : encoded_text(data);
}

// One built program run from `dir`, for the tests of what only one does.
inline process_result quodrel(const std::vector<std::string>& args, const temp_dir& dir) {
  return run_process(QUODREL_BINARY, args, dir.path().string());
}
inline process_result unquodrel(const std::vector<std::string>& args,
                                const std::string& directory) {
  return run_process(UNQUODREL_BINARY, args, directory);
}
inline process_result unquodrel(const std::vector<std::string>& args, const temp_dir& dir) {
  return unquodrel(args, dir.path().string());
}

// unquodrel's report line for `in` characters read and `out` bytes written.
inline std::string unquodrel_report(std::uintmax_t in, std::uintmax_t out) {
  return "Done, in: " + std::to_string(in) + ", out: " + std::to_string(out) + "\n";
}

inline std::string quoted_message(const std::string& lead, const std::string& path) {
  return "\n?" + lead + " \"" + path + "\"\n";
}

}  // namespace quodrel::testing
