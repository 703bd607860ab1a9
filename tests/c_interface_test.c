/* The C interface compiled as C99: the header must build with strict
 * warnings, and each call must work from C. Exits 0 when every check
 * passes. */
#include "quodrel/quodrel.h"

#include <stdio.h>
#include <string.h>

/* Runs small inputs through the encoder and decoder in several ways: whole buffers in one call,
   streaming with init, work and finish calls, parts cut and handled apart, and rooms of one byte.
   Results are compared with fixed texts and counts. The buffers and the codec objects are shared
   by all of main, so a new stream or part begins with an init call, and several decoder checks
   read the text that the encoder checks before them left behind. A failed check adds to this
   counter and the run goes on; the counter decides the exit status. */
static int failures = 0;

static void check(int ok, const char *what) {
  if (!ok) {
    printf("FAIL: %s\n", what);
    ++failures;
  }
}

int main(void) {
  static const unsigned char input[] = {'A', 'B', 'C', 'D'};
  static const char expected[] = "IN.BIN\r\n@D93A000\r\n";
  /* Static storage keeps the two 64 KiB buffers off the stack. */
  static char text[1 << 16];
  static unsigned char bytes[1 << 16];
  static quodrel_encoder encoder;
  static quodrel_decoder decoder;
  size_t text_len, bytes_len = 0, used = 0, written = 0;
  int64_t bad_line;

  /* quodrel_encode is given no output size, so the buffer has to be at least as large as this
     bound. */
  check(quodrel_encode_bound(6, sizeof input) <= sizeof text, "encode bound fits the test");
  text_len = quodrel_encode("in.bin", 6, input, sizeof input, text);
  check(text_len == strlen(expected) && memcmp(text, expected, text_len) == 0, "quodrel_encode");

  bad_line = quodrel_decode(text, text_len, bytes, &bytes_len);
  /* Four input bytes come back as five. Comparing 5 bytes includes the terminator of "ABCD", so
     the extra byte must be zero. */
  check(bad_line == 0 && bytes_len == 5 && memcmp(bytes, "ABCD", 5) == 0, "quodrel_decode");
  check(quodrel_decode("IN\r\n@D9\r\n", 9, bytes, &bytes_len) == 2, "bad line of quodrel_decode");

  quodrel_encoder_init(&encoder, "in.bin", 6);
  check(quodrel_encoder_room(&encoder, sizeof input) < 400, "a new encoder's room for 4 bytes");
  /* The return value is the number of characters written, while used receives the number of input
     bytes taken. */
  text_len = quodrel_encoder_encode(&encoder, input, sizeof input, &used, text,
                                    quodrel_encoder_room(&encoder, sizeof input));
  text_len += quodrel_encoder_finish(&encoder, text + text_len, quodrel_encoder_finish_room(&encoder));
  check(used == sizeof input && quodrel_encoder_finished(&encoder), "streaming encoder");
  check(text_len == strlen(expected) && memcmp(text, expected, text_len) == 0, "streaming text");
  /* The encoder's out count leaves out the name line: 18 characters of text less the 8 of
     "IN.BIN\r\n" give 10. The decoder's in count, checked further down, covers all 18. */
  check(quodrel_encoder_in(&encoder) == 4 && quodrel_encoder_out(&encoder) == 10, "encoder counts");

  quodrel_decoder_init(&decoder);
  bad_line = quodrel_decoder_decode(&decoder, text, text_len, &used, bytes, sizeof bytes, &written);
  bytes_len = written;
  check(bad_line == 0 && used == text_len, "streaming decoder");
  /* written holds the count of one call only, so bytes_len has to add it up and also gives the
     place for the next output. */
  bad_line = quodrel_decoder_finish(&decoder, bytes + bytes_len, sizeof bytes - bytes_len, &written);
  bytes_len += written;
  check(bad_line == 0 && bytes_len == 5, "decoder finish");
  check(quodrel_decoder_in(&decoder) == (int64_t)text_len && quodrel_decoder_out(&decoder) == 5,
        "decoder counts");

  {
    /* The same text in two parts, cut after the first body line. */
    static const char two_lines[] = "IN.BIN\r\n@D93\r\nA000\r\n";
    const size_t two_len = sizeof two_lines - 1;
    const size_t cut = quodrel_decoder_part_cut(two_lines, two_len);
    /* The name line takes 8 characters and "@D93\r\n" takes 6, so the second part starts at offset
       14. */
    check(cut == 14, "part cut");
    quodrel_decoder_init(&decoder);
    quodrel_decoder_decode(&decoder, two_lines, cut, &used, bytes, sizeof bytes, &written);
    bytes_len = written;
    bad_line = quodrel_decoder_end_part(&decoder, bytes + bytes_len, sizeof bytes - bytes_len,
                                        &written);
    bytes_len += written;
    check(bad_line == 0 && bytes_len == 3 && quodrel_decoder_lines(&decoder) == 2, "first part");
    /* A later part has no name line, so it starts with init_part instead of init. The 3 bytes of
       the first part stay in place and this part adds 2. */
    quodrel_decoder_init_part(&decoder);
    bad_line = quodrel_decoder_decode(&decoder, two_lines + cut, two_len - cut, &used,
                                      bytes + bytes_len, sizeof bytes - bytes_len, &written);
    bytes_len += written;
    /* Adding keeps a bad line reported by the decode call from being overwritten by a zero from
       finish. */
    bad_line += quodrel_decoder_finish(&decoder, bytes + bytes_len, sizeof bytes - bytes_len,
                                       &written);
    bytes_len += written;
    check(bad_line == 0 && bytes_len == 5 && memcmp(bytes, "ABCD", 5) == 0, "second part");
  }

  {
    /* One byte of room a call: every call makes progress, the finishing
     * calls are repeated until done, and the text and bytes are the same. */
    static const char *const name = "in.bin";
    size_t taken = 0, got = 0;
    char one_char;
    unsigned char one_byte;
    text_len = 0;
    quodrel_encoder_init(&encoder, name, strlen(name));
    while (taken < sizeof input) {
      got = quodrel_encoder_encode(&encoder, input + taken, sizeof input - taken, &used, &one_char, 1);
      /* A call may take input without writing, or write without taking input, so progress is the
         sum of both. With neither, the loop would never end, hence the break. */
      check(got + used != 0, "an encode call with one byte of room makes progress");
      if (got + used == 0) {
        break;
      }
      memcpy(text + text_len, &one_char, got);
      text_len += got;
      taken += used;
    }
    /* The limit on text_len keeps the one-character writes inside text. */
    while (!quodrel_encoder_finished(&encoder) && text_len < sizeof text) {
      text_len += quodrel_encoder_finish(&encoder, text + text_len, 1);
    }
    check(text_len == strlen(expected) && memcmp(text, expected, text_len) == 0,
          "text in rooms of one byte");

    quodrel_decoder_init(&decoder);
    bytes_len = 0;
    for (taken = 0; taken < text_len && bad_line == 0;) {
      bad_line = quodrel_decoder_decode(&decoder, text + taken, text_len - taken, &used, &one_byte, 1,
                                        &written);
      memcpy(bytes + bytes_len, &one_byte, written);
      bytes_len += written;
      taken += used;
    }
    while (!quodrel_decoder_finished(&decoder) && bad_line == 0) {
      bad_line = quodrel_decoder_finish(&decoder, &one_byte, 1, &written);
      memcpy(bytes + bytes_len, &one_byte, written);
      bytes_len += written;
    }
    check(bad_line == 0 && bytes_len == 5 && memcmp(bytes, "ABCD", 5) == 0,
          "bytes in rooms of one byte");

    quodrel_decoder_init(&decoder);
    /* The decoder counts as finished even after a bad line, so a loop waiting for that state ends.
       The && makes finish run before written is read. */
    check(quodrel_decoder_finish(&decoder, &one_byte, 1, &written) == 1 && written == 0 &&
              quodrel_decoder_finished(&decoder),
          "an empty text is bad at line 1");
  }
  {
    /* The programs' texts, from C. */
    char line[QUODREL_REPORT_SIZE];
    char message[QUODREL_MESSAGE_SIZE(6)];
    /* The efficiency is in divided by out: 4 / 10 is 40.00%. */
    check(quodrel_encode_report(4, 10, line, sizeof line) == 40 &&
              strcmp(line, "Done, in: 4, out: 10, efficiency: 40.00%") == 0,
          "the report");
    check(quodrel_bad_line_message(2, "in.qdl", 6, message, sizeof message) == 27 &&
              strcmp(message, "Bad line 2 in file \"in.qdl\"") == 0,
          "the bad line's message");
    /* The result is the length of the full message, 27, even though a room of 6 holds only "error"
       and its terminator. */
    check(quodrel_failure_message(QUODREL_OUTPUT_WRITE_FAILED, "in.qdl", 6, message, 6) == 27 &&
              strcmp(message, "error") == 0,
          "a message cut to its room");

    /* An input encoded in two parts, cut after the run that resets the
     * state, and joined: the text of one encoder. */
    static const unsigned char parted[] = {'A', 'B', 'C', 0, 0, 0, 0, 'D', 'E', 'F'};
    static const char whole[] = "IN.BIN\r\n@D93~4A4E6~2\r\n";
    static char part[256];
    static quodrel_part_join join;
    size_t cut = quodrel_encoder_part_cut(parted, sizeof parted);
    size_t used = 0;
    size_t part_len = 0;
    /* Three letters and four zeros make 7, so the cut falls right behind the zeros. */
    check(cut == 7, "encoder part cut");
    quodrel_encoder_init(&encoder, "in.bin", 6);
    text_len = quodrel_encoder_encode(&encoder, parted, cut, &used, text, sizeof text);
    text_len += quodrel_encoder_end_part(&encoder, text + text_len, sizeof text - text_len);
    /* The 14 characters are the name line's 8 and "@D93~4", with no line ending, so the body line
       stays open for the next part. */
    check(used == cut && quodrel_encoder_finished(&encoder) && text_len == 14, "first part");
    quodrel_encoder_init_part(&encoder);
    part_len = quodrel_encoder_encode(&encoder, parted + cut, sizeof parted - cut, &used, part,
                                      sizeof part);
    part_len += quodrel_encoder_finish(&encoder, part + part_len, sizeof part - part_len);
    /* The 6 matches the length of the open line "@D93~4". The later part adds "A4E6~2", which
       brings the open line to 12. */
    quodrel_part_join_init(&join, 6);
    text_len += quodrel_part_join_text(&join, part, part_len, &used, text + text_len,
                                       sizeof text - text_len);
    check(used == part_len && !quodrel_part_join_joined(&join) &&
              quodrel_part_join_open_line(&join) == 12,
          "the later part joined");
    /* The line is still open here; the finished text is 8 + 12 + 2 = 22 characters with its last
       line ending. */
    text_len += quodrel_part_join_end(&join, text + text_len, sizeof text - text_len);
    check(text_len == strlen(whole) && memcmp(text, whole, text_len) == 0, "the parts' text");
  }
  /* The macro comes from the header and the function from the linked library, so a mismatch
     between the two shows here. */
  check(strcmp(quodrel_version(), QUODREL_VERSION_STRING) == 0, "the version");

  if (failures == 0) {
    puts("all checks passed");
  }
  /* The count itself is not returned, since systems that keep only 8 bits of the status would turn
     256 failures into 0. */
  return failures == 0 ? 0 : 1;
}
