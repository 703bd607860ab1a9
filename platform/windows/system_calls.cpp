/*
 * Puts POSIX-like file calls over Win32 handles. open() turns the intended use into CreateFileW
 * arguments and wraps the handle in a C runtime descriptor; later calls on that descriptor get the
 * handle back through handle_of() and work on it directly. Windows errors are translated by
 * failed(), which reads the thread's last error, so cleanup that could overwrite it must come
 * afterwards. The object keeps no state of its own.
 */
#include "platform/windows/system_calls.hpp"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <climits>

namespace quodrel::platform {
namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr std::int64_t filetime_ticks_per_second = 10'000'000;  // 100 ns ticks
constexpr std::int64_t nanoseconds_per_tick = 100;
constexpr unsigned high_word_shift = 32;

// The descriptor still owns the handle: it is lent here and must not go to CloseHandle.
HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// errno for the last Windows error, as the shared code and the tests read it.
int failed() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      errno = ENOENT;
      break;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      errno = EEXIST;
      break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      errno = EACCES;
      break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      errno = ENOSPC;
      break;
    default:
      errno = EIO;
  }
  return -1;
}

struct open_mode {
  DWORD access;
  DWORD disposition;
  DWORD flags;
};

// Directories open too (backup semantics), so that the caller sees what a
// path names and refuses it itself.
open_mode mode_of(open_as how) {
  switch (how) {
    case open_as::reading:
      return {GENERIC_READ, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_SEQUENTIAL_SCAN};
    case open_as::writing_existing:
      return {GENERIC_WRITE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS};
    case open_as::creating_new:
      // DELETE access is what lets delete_on_close() mark the file later, and CREATE_NEW fails
      // with EEXIST when the name is taken.
      return {GENERIC_WRITE | DELETE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL};
    case open_as::looking:
      return {FILE_READ_ATTRIBUTES, OPEN_EXISTING,
              FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT};
  }
  return {0, OPEN_EXISTING, 0};
}

file_type type_of(HANDLE handle, DWORD attributes) {
  switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
      return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? file_type::directory
                                                          : file_type::regular;
    case FILE_TYPE_CHAR:
      return file_type::device;
    case FILE_TYPE_PIPE:
      return file_type::pipe;
    default:
      return file_type::unknown;
  }
}

// Widened before the shift, since a 32-bit value cannot be shifted by 32; high 1 and low 5 give
// 4294967301.
std::uint64_t joined(DWORD high, DWORD low) {
  return (static_cast<std::uint64_t>(high) << high_word_shift) | low;
}

// 15000001 ticks give 1 second and 500000100 nanoseconds. Seconds stay counted from the FILETIME
// epoch of 1601, so they do not compare with POSIX times.
file_time time_of(std::int64_t ticks) {
  return {ticks / filetime_ticks_per_second, ticks % filetime_ticks_per_second * nanoseconds_per_tick};
}

// The change time, which moves with every write and which no program sets,
// comes from the basic information; zero where the file system keeps none.
file_stamp stamp_of(HANDLE handle, const BY_HANDLE_FILE_INFORMATION& info, bool regular) {
  const auto modified = static_cast<std::int64_t>(
      joined(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime));
  FILE_BASIC_INFO basic{};
  const std::int64_t changed =
      GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) != 0
          ? basic.ChangeTime.QuadPart
          : 0;
  return {regular, joined(info.nFileSizeHigh, info.nFileSizeLow), time_of(modified),
          time_of(changed), info.nNumberOfLinks};
}

template <typename Info>
int set_information(int fd, FILE_INFO_BY_HANDLE_CLASS kind, Info info) {
  return SetFileInformationByHandle(handle_of(fd), kind, &info, sizeof info) ? 0 : failed();
}

}  // namespace

int system_calls::open(const wchar_t* path, open_as how) {
  const open_mode mode = mode_of(how);
  HANDLE handle = CreateFileW(path, mode.access, share_all, nullptr, mode.disposition, mode.flags,
                              nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return failed();
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
  // No descriptor took the handle over, so it must be closed here or it would leak.
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
  }
  return fd;
}

std::ptrdiff_t system_calls::read(int fd, void* buffer, std::size_t size) {
  DWORD got = 0;
  // A plain cast would turn a size of 4294967296 into 0, and the empty read would look like the
  // end of the file. Capped, it asks for 4294967295 bytes, and the caller reads on for the rest.
  const auto asked = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
  if (ReadFile(handle_of(fd), buffer, asked, &got, nullptr)) {
    return static_cast<std::ptrdiff_t>(got);
  }
  // A pipe whose writer has gone is at its end.
  return GetLastError() == ERROR_BROKEN_PIPE ? 0 : failed();
}

std::ptrdiff_t system_calls::write(int fd, const void* buffer, std::size_t size) {
  DWORD put = 0;
  // Capped as in read(): a larger buffer is written in part, and the count returned says how much.
  const auto given = static_cast<DWORD>(size < MAXDWORD ? size : MAXDWORD);
  return WriteFile(handle_of(fd), buffer, given, &put, nullptr) ? static_cast<std::ptrdiff_t>(put)
                                                                 : failed();
}

// Closes the handle too, which is when a file marked by delete_on_close() goes if this was its
// last handle.
int system_calls::close(int fd) { return _close(fd) == 0 ? 0 : (errno = EIO, -1); }

int system_calls::status(int fd, file_status* status) {
  const HANDLE handle = handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  *status = {};
  BY_HANDLE_FILE_INFORMATION info{};
  const bool on_volume = GetFileInformationByHandle(handle, &info) != 0;
  status->type = type_of(handle, on_volume ? info.dwFileAttributes : 0);
  if (!on_volume) {
    // Devices and pipes have no file information: nothing to compare.
    return status->type == file_type::unknown ? failed() : 0;
  }
  // Volume serial and file index are needed together: the same index can occur on two volumes.
  status->id = {info.dwVolumeSerialNumber, joined(info.nFileIndexHigh, info.nFileIndexLow)};
  status->stamp = stamp_of(handle, info, status->type == file_type::regular);
  status->links = info.nNumberOfLinks;
  status->reparse_point = (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  status->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  return 0;
}

int system_calls::ftruncate(int fd, std::int64_t length) {
  FILE_END_OF_FILE_INFO end{};
  // Set through the handle's information, the end moves without touching the file position.
  end.EndOfFile.QuadPart = length;
  return set_information(fd, FileEndOfFileInfo, end);
}

int system_calls::reserve_space(int fd, std::int64_t offset, std::int64_t length) {
  FILE_ALLOCATION_INFO allocation{};
  // The allocation counts from the start of the file: offset 1000 and length 500 ask for 1500
  // bytes. The sum must not lie below the current end, or the file would be cut there.
  allocation.AllocationSize.QuadPart = offset + length;
  return set_information(fd, FileAllocationInfo, allocation);
}

int system_calls::delete_on_close(int fd, bool wanted) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = wanted ? TRUE : FALSE;
  return set_information(fd, FileDispositionInfo, disposition);
}

int system_calls::replace(const wchar_t* target, const wchar_t* fresh) {
  // With no backup name, the old contents are gone once this succeeds. Attributes or permissions
  // that cannot be merged do not fail the call; a missing target does, with ENOENT.
  return ReplaceFileW(target, fresh, nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
             ? 0
             : failed();
}

int system_calls::rename(const wchar_t* from, const wchar_t* to) {
  // Copying is not asked for, so a move to another volume fails instead of becoming a copy that
  // could stop half-way.
  return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : failed();
}

int system_calls::unlink(const wchar_t* path) { return DeleteFileW(path) ? 0 : failed(); }

int system_calls::standard_stream(int which) {
  // The runtime gives -2 for a stream the process was started without.
  constexpr intptr_t no_stream = -2;
  const intptr_t handle = _get_osfhandle(which);
  // `which` itself comes back, not a duplicate, so closing it would close the process's own
  // stream.
  return handle == reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE) || handle == no_stream ? -1
                                                                                          : which;
}

system_calls& windows_system_calls() {
  static system_calls calls;
  return calls;
}

}  // namespace quodrel::platform
