/* Decodes a whole text in memory with the C one-shot call: the file is read
 * into one buffer, decoded into another of quodrel_decode_bound bytes, and
 * the bytes written out. Writes what `unquodrel IN OUT` writes.
 *
 *   decode_buffer inputfile outputfile */
#include <quodrel/quodrel.h>

#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>

static char *read_all(const char *path, size_t *size) {
  FILE *in = fopen(path, "rb");
  char *text = NULL;
  size_t used = 0, room = 0;
  if (in == NULL) {
    return NULL;
  }
  for (;;) {
    if (used == room) {
      char *grown = realloc(text, room = room * 2 + 4096);
      if (grown == NULL) {
        break;
      }
      text = grown;
    }
    size_t got = fread(text + used, 1, room - used, in);
    used += got;
    if (got == 0) {
      break;
    }
  }
  fclose(in);
  *size = used;
  return text;
}

int main(int argc, char **argv) {
  size_t text_len = 0, bytes_len = 0;
  char *text;
  unsigned char *bytes;
  int64_t bad_line;
  FILE *out;
  if (argc != 3) {
    fputs("usage: decode_buffer inputfile outputfile\n", stderr);
    return 1;
  }
  text = read_all(argv[1], &text_len);
  bytes = text != NULL ? malloc(quodrel_decode_bound(text_len)) : NULL;
  if (bytes == NULL) {
    fputs("decode_buffer: cannot read the input\n", stderr);
    return 1;
  }
  bad_line = quodrel_decode(text, text_len, bytes, &bytes_len);
  if (bad_line != 0) {
    printf("bad line %" PRId64 "\n", bad_line);
    return 1;
  }
  out = fopen(argv[2], "wb");
  if (out == NULL || fwrite(bytes, 1, bytes_len, out) != bytes_len || fclose(out) != 0) {
    fputs("decode_buffer: cannot write the output\n", stderr);
    return 1;
  }
  printf("in: %zu, out: %zu\n", text_len, bytes_len);
  free(bytes);
  free(text);
  return 0;
}
