/* A plain copy through ReadFile and WriteFile in chunks of 1 MiB: what
 * wine's own file I/O costs, beside quodrel.exe in bench/windows.sh. */
#include <windows.h>

#define CHUNK (1 << 20)

static char buffer[CHUNK];

int wmain(int argc, wchar_t **argv) {
  HANDLE in, out;
  DWORD got, put;
  if (argc != 3) {
    return 1;
  }
  in = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, 0, NULL);
  out = CreateFileW(argv[2], GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
  if (in == INVALID_HANDLE_VALUE || out == INVALID_HANDLE_VALUE) {
    return 1;
  }
  while (ReadFile(in, buffer, CHUNK, &got, NULL) && got > 0) {
    if (!WriteFile(out, buffer, got, &put, NULL) || put != got) {
      return 1;
    }
  }
  return CloseHandle(out) ? 0 : 1;
}
