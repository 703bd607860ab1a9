// The Windows calls the file layer is built on, in types of the layer's own:
// files are reached by UTF-16 paths (wide_path.hpp) and held as C runtime
// descriptors over Windows handles, so that the reads, writes and chunks
// shared with POSIX (buffered_files.cpp) work unchanged. Failures set errno
// as POSIX calls do: ENOENT, EEXIST, EACCES, ENOSPC or EIO. The program
// uses windows_system_calls(); tests derive from system_calls to make
// chosen calls fail.
#pragma once

// MinGW's unistd.h names ftruncate ftruncate64 when file offsets are of 64
// bits: seen everywhere this header is, so that the method has one name.
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "platform/file_id.hpp"

namespace quodrel::platform {

// What a handle reaches, as GetFileType and the file's attributes tell.
enum class file_type { regular, directory, device, pipe, unknown };

struct file_status {
  file_type type = file_type::unknown;
  file_id id;  // zero for anything but a file on a volume
  file_stamp stamp;
  std::uint32_t links = 0;
  bool reparse_point = false;  // a symbolic link or junction, reached itself
  bool read_only = false;      // the attribute that bars writing and replacing
};

// How a path is opened. Every file is shared for reading, writing and
// deletion with other programs, as POSIX files are.
enum class open_as {
  reading,           // an existing file or device, to read
  writing_existing,  // an existing file or device, to write, unchanged until written
  creating_new,      // a new file that must not exist yet, to write and delete
  looking,           // an existing file itself (not where a link leads), to read its status
};

class system_calls {
 public:
  virtual ~system_calls() = default;

  virtual int open(const wchar_t* path, open_as how);
  virtual std::ptrdiff_t read(int fd, void* buffer, std::size_t size);
  virtual std::ptrdiff_t write(int fd, const void* buffer, std::size_t size);
  virtual int close(int fd);
  virtual int status(int fd, file_status* status);
  // Sets the end of the file at `length`.
  virtual int ftruncate(int fd, std::int64_t length);
  // Takes the disk space up to `offset` + `length` without moving the end.
  virtual int reserve_space(int fd, std::int64_t offset, std::int64_t length);
  // Whether the file goes when its last handle closes: a new output is
  // marked from its creation until it is whole, so that a run killed
  // however it ends leaves none of it.
  virtual int delete_on_close(int fd, bool wanted);
  // `fresh` takes the name `target` whose file exists, keeping the
  // target's attributes and permissions (ReplaceFileW).
  virtual int replace(const wchar_t* target, const wchar_t* fresh);
  // `from` takes the name `to`, replacing a file of that name.
  virtual int rename(const wchar_t* from, const wchar_t* to);
  virtual int unlink(const wchar_t* path);
  // The descriptor of standard input (0) or output (1), not to be closed by
  // anyone else; -1 when the process has none.
  virtual int standard_stream(int which);
};

system_calls& windows_system_calls();

}  // namespace quodrel::platform
