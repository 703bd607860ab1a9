#include "platform/attributes.hpp"

#include <linux/limits.h>
#include <sys/xattr.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string_view>

namespace quodrel::platform {
namespace {

// The permission bits a file keeps when it is replaced: set-id and sticky
// bits with the read, write and execute bits.
constexpr mode_t permission_bits = S_ISUID | S_ISGID | S_ISVTX | S_IRWXU | S_IRWXG | S_IRWXO;

// The file's access ACL, which a new file may inherit from its directory's
// default ACL even where the old file had none.
constexpr std::string_view access_acl = "system.posix_acl_access";
// File capabilities belong to the bytes they were given with: the kernel
// drops them whenever a file is written, so the new bytes never get them.
constexpr std::string_view capabilities = "security.capability";

// Errors by which the system says the run may not do something, rather
// than that it failed: the old file is then written in place.
bool refusal(int error) {
  return error == EPERM || error == EACCES || error == ENOTSUP || error == ERANGE;
}

carried outcome_of_error() { return refusal(errno) ? carried::refused : carried::failed; }

// The first name of a list flistxattr gave, each ended by a zero byte, and
// the rest of the list after it.
std::string_view first_name(std::span<const char>& list) {
  const std::string_view name(list.data(), ::strnlen(list.data(), list.size()));
  list = list.subspan(std::min(list.size(), name.size() + 1));
  return name;
}

// The names of a file's extended attributes; none where the file system
// keeps no such attributes. Empty with `ok` false when they cannot be read.
std::span<const char> attribute_names(system_calls& calls, int fd, std::span<char> into,
                                      bool& ok) {
  const ssize_t size = calls.flistxattr(fd, into.data(), into.size());
  ok = size >= 0 || errno == ENOTSUP;
  return into.first(size > 0 ? static_cast<std::size_t>(size) : 0);
}

// Room for the largest list of names and the largest value the kernel keeps.
struct attribute_buffers {
  std::array<char, XATTR_LIST_MAX> names;
  std::array<char, XATTR_SIZE_MAX> value;
};

carried carry_extended_attributes(system_calls& calls, int old, int fresh) {
  attribute_buffers buffers;  // not cleared: only what the system fills is read
  bool ok = false;
  const std::span<const char> old_names = attribute_names(calls, old, buffers.names, ok);
  if (!ok) {
    return outcome_of_error();
  }
  bool has_access_acl = false;
  for (std::span<const char> rest = old_names; !rest.empty();) {
    const std::string_view name = first_name(rest);
    has_access_acl = has_access_acl || name == access_acl;
    if (name.empty() || name == capabilities) {
      continue;
    }
    const ssize_t size = calls.fgetxattr(old, name.data(), buffers.value.data(), buffers.value.size());
    if (size < 0 || calls.fsetxattr(fresh, name.data(), buffers.value.data(),
                                    static_cast<std::size_t>(size), 0) != 0) {
      return outcome_of_error();
    }
  }
  if (has_access_acl) {
    return carried::all;
  }
  // An old file without an ACL: the new one keeps none it inherited.
  if (calls.fremovexattr(fresh, access_acl.data()) != 0 && errno != ENODATA && errno != ENOTSUP) {
    return outcome_of_error();
  }
  return carried::all;
}

}  // namespace

carried carry_attributes(system_calls& calls, int old, const struct stat& old_status, int fresh,
                         const struct stat& made) {
  if ((made.st_uid != old_status.st_uid || made.st_gid != old_status.st_gid) &&
      calls.fchown(fresh, old_status.st_uid, old_status.st_gid) != 0) {
    return errno == EPERM ? carried::refused : carried::failed;
  }
  // After the owner: giving a file away clears its set-id bits.
  if (calls.fchmod(fresh, old_status.st_mode & permission_bits) != 0) {
    return carried::failed;
  }
  return carry_extended_attributes(calls, old, fresh);
}

}  // namespace quodrel::platform
