// What a file that replaces another takes from it: owner and group, then
// permission bits, then extended attributes (ACLs among them), in that
// order, so that the new file is never open to more users than the old one
// was while it is being made.
#pragma once

#include <sys/stat.h>

#include "platform/system_calls.hpp"

namespace quodrel::platform {

enum class carried {
  all,      // the new file has the old one's owner, group, permissions and attributes
  refused,  // the run may not give one of them (a user cannot give a file away)
  failed,   // the system failed otherwise
};

// Gives the new file `fresh`, as `made` describes it, what the old file
// `old` (described by `old_status`) has.
carried carry_attributes(system_calls& calls, int old, const struct stat& old_status, int fresh,
                         const struct stat& made);

}  // namespace quodrel::platform
