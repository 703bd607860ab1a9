/* quodrel: any bytes as plain text lines that survive text-only channels,
 * and back. The C interface, for C99 and C++.
 *
 * Streaming: an encoder or decoder lives in a struct of fixed size that the
 * caller owns (on the stack, in a struct of its own); it allocates nothing,
 * does no I/O, starts no threads and keeps no global state. Each call takes
 * as much input and writes as much output as the room given allows and says
 * how much of each it used; the caller hands on the rest in the next call.
 * Any room of at least one byte makes progress: what does not fit stays in
 * the state and comes out first in the next call. A call with no room
 * changes nothing. The text does not depend on how the input is cut into
 * spans, nor on the rooms given.
 *
 * Types: bytes are unsigned char, text is char, in both directions (the
 * encoder's input and the decoder's output are bytes, the encoder's output
 * and the decoder's input text). Counts of what is used or written are
 * size_t; the totals and a bad line's number are int64_t. Encoder calls
 * return the bytes written, as the encoder has no errors; decoder calls
 * return 0 or the bad line and give the bytes written through out_written.
 *
 * One-shot: quodrel_encode and quodrel_decode convert a whole buffer; the
 * bound functions give the size the output buffer needs.
 *
 * Reports and messages: the texts the programs print, written into the
 * caller's room, whose size a macro bounds.
 *
 * Pointers: a null pointer with a length of 0 is valid everywhere; with a
 * nonzero length it is the caller's fault, as is an output buffer smaller
 * than the length passed with it. */
#ifndef QUODREL_QUODREL_H
#define QUODREL_QUODREL_H

#include <stddef.h>
#include <stdint.h>

/* The library's version, the one of the header; quodrel_version() gives
 * the library's own at run time. */
#define QUODREL_VERSION_MAJOR 0
#define QUODREL_VERSION_MINOR 2
#define QUODREL_VERSION_PATCH 0
#define QUODREL_VERSION_STRING "0.2.0"

/* On Windows a DLL exports what is marked for export, and its users import
 * it: QUODREL_STATIC marks a program that links the static library. */
#if defined(_WIN32)
#if defined(QUODREL_BUILDING_DLL)
#define QUODREL_API __declspec(dllexport)
#elif defined(QUODREL_BUILDING) || defined(QUODREL_STATIC)
#define QUODREL_API
#else
#define QUODREL_API __declspec(dllimport)
#endif
#elif defined(QUODREL_BUILDING)
#define QUODREL_API __attribute__((visibility("default")))
#else
#define QUODREL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The bytes of state an encoder and a decoder need. A state in use refers
 * to itself: it must not be copied or moved, only started anew. */
#define QUODREL_ENCODER_STATE_SIZE 8192
#define QUODREL_DECODER_STATE_SIZE 256

/* Room with which an encoder call builds a line, and a decoder call an
 * item, right where it is written: the room for full speed. With less, a
 * call builds the line or item in the state and hands it out from there
 * over as many calls as the room takes. */
#define QUODREL_ENCODE_MIN_OUT 168
#define QUODREL_DECODE_MIN_OUT 80

typedef struct quodrel_encoder {
  union {
    unsigned char bytes[QUODREL_ENCODER_STATE_SIZE];
    uint64_t align_word;
    void *align_pointer;
    long double align_number;
  } state;
} quodrel_encoder;

typedef struct quodrel_decoder {
  union {
    unsigned char bytes[QUODREL_DECODER_STATE_SIZE];
    uint64_t align_word;
    void *align_pointer;
    long double align_number;
  } state;
} quodrel_decoder;

/* ---- The library ---- */

/* The library's version, "MAJOR.MINOR.PATCH": QUODREL_VERSION_STRING of
 * the library linked, which may be newer than the header compiled. */
QUODREL_API const char *quodrel_version(void);

/* The name of the kernel the coders use on this processor ("avx2", "neon",
 * "scalar", ...), chosen on first use: the fastest one it can run, or the
 * one the environment variable QUODREL_KERNEL names ("reference" for the
 * plain state machine), which every kernel gives the same text and bytes
 * as; its tests run each kernel end to end. */
QUODREL_API const char *quodrel_kernel(void);

/* NULL, or why the kernel QUODREL_KERNEL names was refused (no such
 * kernel, one not built for this processor family, or one whose
 * instructions this processor lacks): then the fastest kernel is used, and
 * a caller that was asked for a kernel can fail with this text, as the
 * programs do. */
QUODREL_API const char *quodrel_kernel_refusal(void);

/* ---- Encoding ---- */

/* Starts an encoder whose text begins with the header line naming `name`
 * (letters a..z raised, CR and LF as '?'). The encoder keeps the pointer,
 * not a copy: the `name_len` bytes must stay valid and unchanged until the
 * header is written, which is certain once quodrel_encoder_finished gives
 * nonzero. */
QUODREL_API void quodrel_encoder_init(quodrel_encoder *encoder, const char *name, size_t name_len);

/* The most one quodrel_encoder_encode call writes for `in_len` bytes, the
 * header line (name_len + 2 bytes) not counted: with that much room beyond
 * what is left of the header, the call takes all `in_len` bytes, whatever
 * the calls before it. It counts the input an encoder may hold from calls
 * short of room (a few kilobytes); quodrel_encoder_room gives the room for
 * the state the encoder is in, and quodrel_encode_bound the room for one
 * call on a new encoder. */
QUODREL_API size_t quodrel_encoder_bound(size_t in_len);

/* The most quodrel_encoder_finish writes, the header not counted: with
 * that much room it finishes in one call. */
QUODREL_API size_t quodrel_encoder_finish_bound(void);

/* The room with which the next quodrel_encoder_encode call of this encoder
 * takes all `in_len` bytes, everything counted: what is left of the header
 * and of a line held, and the input the encoder holds now. For a new
 * encoder, or one whose calls had the room they needed, it is near a
 * line's bytes for a small input; it is never more than
 * quodrel_encoder_bound(in_len) plus the header and a line. */
QUODREL_API size_t quodrel_encoder_room(const quodrel_encoder *encoder, size_t in_len);

/* The room with which the next quodrel_encoder_finish call writes the whole
 * rest of the text, everything counted. */
QUODREL_API size_t quodrel_encoder_finish_room(const quodrel_encoder *encoder);

/* Writes what is left of the header and of a line held from the call
 * before, then encodes bytes of `in` into `out` as far as `out_len` allows.
 * Sets *in_used to the bytes taken (always all of them when out_len is at
 * least quodrel_encoder_bound(in_len) plus the header left) and returns the
 * bytes written. With out_len of 1 or more it takes some input or writes
 * some text, unless `in` is empty and nothing is due. Bytes taken may stay
 * in the encoder until a later call or the finish. */
QUODREL_API size_t quodrel_encoder_encode(quodrel_encoder *encoder, const unsigned char *in,
                                          size_t in_len, size_t *in_used, char *out,
                                          size_t out_len);

/* After the last input: feeds the end tail and writes the rest of the text
 * as far as `out_len` allows; returns the bytes written. Call again while
 * quodrel_encoder_finished gives 0: every call with room writes some of it
 * (one call with quodrel_encoder_finish_bound() bytes of room beyond the
 * header writes all). No input is taken after the finish. */
QUODREL_API size_t quodrel_encoder_finish(quodrel_encoder *encoder, char *out, size_t out_len);
/* Nonzero once the finish has written the whole text. */
QUODREL_API int quodrel_encoder_finished(const quodrel_encoder *encoder);

/* Input bytes taken, and body bytes written (line ends included, the header
 * line not): the counts `quodrel` reports. */
QUODREL_API int64_t quodrel_encoder_in(const quodrel_encoder *encoder);
QUODREL_API int64_t quodrel_encoder_out(const quodrel_encoder *encoder);

/* ---- Encoding in parts ----
 *
 * An input may be cut into parts that encode apart, each with an encoder of
 * its own (on threads of the caller's, say), to the text of the whole. A
 * part cut is where the text from there on does not depend on the bytes
 * before: a non-zero byte after a run of zero bytes that leaves the coder
 * in one state, whatever the state it began in (4 to 78 zeros, or more
 * that are no multiple of 78 plus 1, 2 or 3). Only the places of the line
 * ends do depend on the parts before, and a part's lines are cut again to
 * follow them, which changes a few lines at the part's start.
 *
 * The first part is encoded by an encoder from quodrel_encoder_init, every
 * later one by one from quodrel_encoder_init_part; every part but the last
 * ends with quodrel_encoder_end_part, the last with quodrel_encoder_finish.
 * The first part's text is the text's start. Each later part's text goes
 * through a quodrel_part_join started with the open line of the text
 * before it (the characters after its last line end), which writes its
 * first lines cut again and then says where the rest follows unchanged.
 * After the last part, quodrel_part_join_end ends a line left open. The
 * input count is the sum of the parts'; the body count what was written,
 * the header line not counted. */

/* Where `in` may be cut: the offset of the last part cut whose run of
 * zeros and the byte before that run lie in `in`; 0 when there is none. */
QUODREL_API size_t quodrel_encoder_part_cut(const unsigned char *in, size_t in_len);

/* Starts an encoder for a part after the first: its text has no header. */
QUODREL_API void quodrel_encoder_init_part(quodrel_encoder *encoder);

/* At the end of a part that ends at a part cut: writes the rest of the
 * part's text as far as `out_len` allows, as quodrel_encoder_finish does
 * for the text's end, and returns the bytes written. The pending zero run
 * is written as the byte at the cut would write it; no end tail. A last
 * line that is not full is left open, with no line end. Call again while
 * quodrel_encoder_finished gives 0. A part that does not end at a part
 * cut gets a text that is not the whole input's. */
QUODREL_API size_t quodrel_encoder_end_part(quodrel_encoder *encoder, char *out, size_t out_len);

#define QUODREL_PART_JOIN_STATE_SIZE 32
/* Room with which a join call makes progress: an item and a line end. */
#define QUODREL_PART_JOIN_MIN_OUT 6

typedef struct quodrel_part_join {
  union {
    unsigned char bytes[QUODREL_PART_JOIN_STATE_SIZE];
    uint64_t align_word;
    size_t align_size;
  } state;
} quodrel_part_join;

/* Starts the join of a later part's text after a text whose last line
 * holds `open_line` characters after its last line end (0 to 72). */
QUODREL_API void quodrel_part_join_init(quodrel_part_join *join, size_t open_line);

/* Takes the part's text from where the last call stopped and writes its
 * items into `out`, the lines cut as they go on from the open line, as far
 * as `out_len` allows or until the part's own line ends agree with them.
 * Sets *text_used and returns the bytes written. Once
 * quodrel_part_join_joined gives nonzero, the rest of the part goes out
 * unchanged: the text after *text_used, and any text of the part after it,
 * each piece given to quodrel_part_join_pass. A part after an open line of
 * 0 is joined from its start. The part's text is the one its encoder
 * wrote, ended by quodrel_encoder_end_part or quodrel_encoder_finish. */
QUODREL_API size_t quodrel_part_join_text(quodrel_part_join *join, const char *text,
                                          size_t text_len, size_t *text_used, char *out,
                                          size_t out_len);

/* Nonzero once the rest of the part's text goes out unchanged. */
QUODREL_API int quodrel_part_join_joined(const quodrel_part_join *join);

/* Takes note of text of the part that goes out unchanged, once joined. */
QUODREL_API void quodrel_part_join_pass(quodrel_part_join *join, const char *text, size_t text_len);

/* After the last part's text: writes the line end of the text's last line
 * where the join left that line open, into `out` (at least
 * QUODREL_PART_JOIN_MIN_OUT bytes), and returns the bytes written: 2, or 0
 * when the text already ends with its line end. */
QUODREL_API size_t quodrel_part_join_end(quodrel_part_join *join, char *out, size_t out_len);

/* The characters after the last line end once all of the part was joined
 * or passed: the open line for the next part. */
QUODREL_API size_t quodrel_part_join_open_line(const quodrel_part_join *join);

/* ---- Decoding ---- */

/* Starts a decoder: the header line is skipped, the body decoded. LF line
 * ends, trailing spaces or tabs, a final 0x1A and a missing final line end
 * are tolerated, as by `unquodrel`. */
QUODREL_API void quodrel_decoder_init(quodrel_decoder *decoder);

/* Writes what is left of an item held from the call before, then decodes
 * characters of `text` into `out` as far as `out_len` allows. Sets
 * *text_used and *out_written; returns 0, or the number of the first bad
 * line (the header is line 1), after which the decoder takes nothing more.
 * With out_len of 1 or more it takes some text or writes some bytes, unless
 * the text is used up. The last two bytes decoded are held back until the
 * next call or the finish, since the end of the text may show them to be
 * tail. */
QUODREL_API int64_t quodrel_decoder_decode(quodrel_decoder *decoder, const char *text,
                                           size_t text_len, size_t *text_used,
                                           unsigned char *out, size_t out_len,
                                           size_t *out_written);

/* After the last text: writes the bytes held back, less the tail that is
 * certain, as far as `out_len` allows, and sets *out_written. Returns 0, or
 * the bad line when the text ended where it may not (a cut item, no body
 * line, an empty text). Call again while quodrel_decoder_finished gives 0:
 * 2 bytes of room (beyond what is left of an item held) finish in one call,
 * and a call with room 0 changes nothing. After the finish the decoder
 * takes no more text. */
QUODREL_API int64_t quodrel_decoder_finish(quodrel_decoder *decoder, unsigned char *out,
                                           size_t out_len, size_t *out_written);

/* Nonzero once the decoder has nothing more to write: quodrel_decoder_finish
 * or quodrel_decoder_end_part has written its last byte, or a bad line has
 * ended the decoding. */
QUODREL_API int quodrel_decoder_finished(const quodrel_decoder *decoder);

/* Text bytes taken (the header included) and bytes written: the counts
 * `unquodrel` reports. */
QUODREL_API int64_t quodrel_decoder_in(const quodrel_decoder *decoder);
QUODREL_API int64_t quodrel_decoder_out(const quodrel_decoder *decoder);

/* Line ends taken so far, the header's included. */
QUODREL_API int64_t quodrel_decoder_lines(const quodrel_decoder *decoder);

/* ---- Decoding in parts ----
 *
 * A text may be cut into parts that decode apart, each with a decoder of
 * its own (on threads of the caller's, say), to the bytes and the bad line
 * of the whole. Each part ends where quodrel_decoder_part_cut finds a place
 * in a stretch of text that starts where the part does.
 * The first part is decoded by a decoder from quodrel_decoder_init, every
 * later one by one from quodrel_decoder_init_part; every part but the last
 * ends with quodrel_decoder_end_part, the last with quodrel_decoder_finish.
 * The bytes are the parts' bytes in order, and the counts their sums. A bad
 * line is the first one found in part order; a later part counts its first
 * line as 1, so its number there plus the quodrel_decoder_lines of the
 * parts before it is the line's number in the text. */

/* Where `text` may be cut: after its last line end that leaves at least two
 * characters behind it; 0 when there is none. */
QUODREL_API size_t quodrel_decoder_part_cut(const char *text, size_t text_len);

/* Starts a decoder for a part after the first. */
QUODREL_API void quodrel_decoder_init_part(quodrel_decoder *decoder);

/* At the end of a part that another part follows: writes the bytes held
 * back, as far as `out_len` allows, and sets *out_written. Returns 0, or
 * the bad line when the part does not end after a line end. Call again
 * while quodrel_decoder_finished gives 0, as for quodrel_decoder_finish.
 * After it the decoder takes no more text. */
QUODREL_API int64_t quodrel_decoder_end_part(quodrel_decoder *decoder, unsigned char *out,
                                             size_t out_len, size_t *out_written);

/* ---- One-shot ---- */

/* The most bytes quodrel_encode writes: the header line, the body of
 * `in_len` bytes and a line's window. */
QUODREL_API size_t quodrel_encode_bound(size_t name_len, size_t in_len);
/* Writes the whole text, header line and body, byte for byte what `quodrel`
 * writes to its output file; returns its length. */
QUODREL_API size_t quodrel_encode(const char *name, size_t name_len, const unsigned char *in,
                                  size_t in_len, char *out);
/* The most bytes quodrel_decode writes. */
QUODREL_API size_t quodrel_decode_bound(size_t text_len);
/* Decodes a whole text as `unquodrel` does into `out` (quodrel_decode_bound
 * bytes) and sets *out_len to the bytes written; returns 0, or the number
 * of the first bad line (the header is line 1). */
QUODREL_API int64_t quodrel_decode(const char *text, size_t text_len, unsigned char *out,
                                   size_t *out_len);

/* ---- Reports and messages ----
 *
 * The texts the programs print, for callers that speak as they do: the
 * report line after a completed run and the message of a run that fails,
 * without line ends. The programs print a report as a line and a message
 * as an error line: a blank line, "?" and the message, a line end. Each
 * function writes as snprintf does: as much of the text as `out_len`
 * allows, ended by a zero byte when `out_len` is not 0, and returns the
 * text's whole length; a room of the size below always holds all of it. */

/* Room for any report line, its zero byte included. */
#define QUODREL_REPORT_SIZE 128
/* Room for any message naming a path of `path_len` bytes, its zero byte
 * included: the path and what stands around it. */
#define QUODREL_MESSAGE_BASE_SIZE 64
#define QUODREL_MESSAGE_SIZE(path_len) ((size_t)(path_len) + QUODREL_MESSAGE_BASE_SIZE)

/* quodrel's report for an encoder's counts (quodrel_encoder_in and
 * quodrel_encoder_out): "Done, in: 21, out: 32, efficiency: 65.63%". The
 * efficiency is in_count * 100.0 / out_count in double precision, with two
 * decimals, an exact half rounded up, whatever the locale. Counts no
 * encoder gives (in_count < 0, out_count < 1) give the empty text. */
QUODREL_API size_t quodrel_encode_report(int64_t in_count, int64_t out_count, char *out,
                                         size_t out_len);
/* unquodrel's report for a decoder's counts (quodrel_decoder_in and
 * quodrel_decoder_out): "Done, in: 10, out: 3". A negative count gives the
 * empty text. */
QUODREL_API size_t quodrel_decode_report(int64_t in_count, int64_t out_count, char *out,
                                         size_t out_len);

/* The failures that end a run, each with its message. */
enum {
  QUODREL_INPUT_OPEN_FAILED = 1,   /* "Error opening file "in"" */
  QUODREL_INPUT_READ_FAILED = 2,   /* "Error reading file "in"" */
  QUODREL_OUTPUT_OPEN_FAILED = 3,  /* "error opening file "out"", the input's too */
  QUODREL_OUTPUT_WRITE_FAILED = 4, /* "error writing file "out"": a write or the close */
  QUODREL_REPORT_WRITE_FAILED = 5  /* "error writing report": the output whole */
};

/* The message of `failure`, naming the `path_len` bytes of `path` as they
 * were typed (the report's failure names none: path may be NULL). An
 * unknown failure gives the empty text. */
QUODREL_API size_t quodrel_failure_message(int failure, const char *path, size_t path_len,
                                           char *out, size_t out_len);
/* The message of a bad line: "Bad line 3 in file "path"", or "Bad line 3"
 * when `path` is NULL. */
QUODREL_API size_t quodrel_bad_line_message(int64_t line, const char *path, size_t path_len,
                                            char *out, size_t out_len);

#ifdef __cplusplus
}
#endif

#endif
