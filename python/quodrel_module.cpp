// quodrel._quodrel: the native part of the Python module, over the
// library's C interface. One-shot encode() and decode(), the streaming
// Encoder and Decoder, BadLineError, kernel() and __version__; the file
// objects and report() are Python, in quodrel/__init__.py.
//
// Inputs come through the buffer protocol (bytes, bytearray, memoryview,
// mmap, read-only or not) and are held for the whole call, so the GIL is
// released while the library works on them. Outputs are bytes objects that
// the library writes into directly; they grow in place when a text decodes
// to more than first reserved, and shrink to what was written.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "quodrel/quodrel.h"

namespace {

// Below this many bytes of input a call keeps the GIL: handing it over and
// taking it back would cost more than the work (the standard library's
// hash objects draw the same line).
constexpr Py_ssize_t gil_release_min_size = 2048;
// The room the decoder's finish writes into: the two bytes it holds back.
constexpr std::size_t decode_finish_room = 2;
// Decoded bytes expected from a text before any of it is decoded: a full
// line of data groups, 76 characters and its line end, gives 57 bytes; the
// margin, a 64th, covers the zero runs of random bytes, so that their text
// decodes without growing its output.
constexpr double decoded_bytes_per_line = 57.0;
constexpr double text_chars_per_line = 78.0;
constexpr double estimate_margin = 1.0 / 64.0;
constexpr std::size_t most_size = static_cast<std::size_t>(PY_SSIZE_T_MAX);
// Outputs of this size or more ask for huge pages: a fresh page costs a
// fault and its zeroing, which for small pages take longer than the
// library's work on them.
constexpr std::size_t huge_page_min_output = std::size_t{4} << 20;
// An output that grows grows by at least this part of its size, so that a
// text whose estimate falls short often is not moved byte by byte.
constexpr std::size_t least_growth_part = 64;

PyObject* bad_line_error = nullptr;

// ---- Helpers owning what they hold ----

// A buffer-protocol view of an object, released when it goes out of scope.
// An ASCII str is taken too, for text (as base64 takes it).
class input_view {
 public:
  input_view(const input_view&) = delete;
  input_view& operator=(const input_view&) = delete;
  ~input_view() {
    if (has_buffer_) {
      PyBuffer_Release(&view_);
    }
  }

  static bool open(PyObject* object, bool takes_ascii_str, input_view& into) {
    if (takes_ascii_str && PyUnicode_Check(object)) {
      if (!PyUnicode_IS_ASCII(object)) {
        PyErr_SetString(PyExc_ValueError, "string argument should contain only ASCII characters");
        return false;
      }
      into.data_ = PyUnicode_DATA(object);
      into.size_ = PyUnicode_GET_LENGTH(object);
      return true;
    }
    if (PyObject_GetBuffer(object, &into.view_, PyBUF_SIMPLE) != 0) {
      return false;
    }
    into.has_buffer_ = true;
    into.data_ = into.view_.buf;
    into.size_ = into.view_.len;
    return true;
  }

  // A view of the bytes object `bytes` from `from` on, which the caller
  // holds for as long as the view is used.
  static void of_bytes(PyObject* bytes, std::size_t from, input_view& into) {
    into.data_ = PyBytes_AS_STRING(bytes) + from;
    into.size_ = PyBytes_GET_SIZE(bytes) - static_cast<Py_ssize_t>(from);
  }

  input_view() = default;
  const unsigned char* bytes() const { return static_cast<const unsigned char*>(data_); }
  const char* chars() const { return static_cast<const char*>(data_); }
  std::size_t size() const { return static_cast<std::size_t>(size_); }
  bool large() const { return size_ >= gil_release_min_size; }

 private:
  Py_buffer view_{};
  bool has_buffer_ = false;
  const void* data_ = nullptr;
  Py_ssize_t size_ = 0;
};

// Lets other threads run while the library works on a large input; takes
// the GIL back when it goes out of scope.
class gil_released {
 public:
  explicit gil_released(bool release) : saved_(release ? PyEval_SaveThread() : nullptr) {}
  gil_released(const gil_released&) = delete;
  gil_released& operator=(const gil_released&) = delete;
  ~gil_released() {
    if (saved_ != nullptr) {
      PyEval_RestoreThread(saved_);
    }
  }

 private:
  PyThreadState* saved_;
};

// A new bytes object the library writes into: `used` bytes written, the
// rest room. finish() shrinks it to what was written and hands it over.
class output_bytes {
 public:
  output_bytes() = default;
  output_bytes(const output_bytes&) = delete;
  output_bytes& operator=(const output_bytes&) = delete;
  ~output_bytes() { Py_XDECREF(bytes_); }

  // Makes room for at least `room` more bytes; false with MemoryError set.
  bool reserve(std::size_t room) {
    if (room > most_size - used_) {
      PyErr_NoMemory();
      return false;
    }
    if (bytes_ != nullptr && used_ + room <= capacity_) {
      return true;
    }
    const std::size_t wanted = std::max(used_ + room, capacity_ + capacity_ / least_growth_part);
    if (bytes_ == nullptr) {
      bytes_ = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(wanted));
    } else if (_PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(wanted)) != 0) {
      bytes_ = nullptr;
    }
    if (bytes_ == nullptr) {
      return false;
    }
    capacity_ = wanted;
    ask_for_huge_pages();
    return true;
  }

  char* room() const { return PyBytes_AS_STRING(bytes_) + used_; }
  unsigned char* byte_room() const { return reinterpret_cast<unsigned char*>(room()); }
  std::size_t room_size() const { return capacity_ - used_; }
  std::size_t size() const { return used_; }
  void advance(std::size_t written) { used_ += written; }

  // Asks for huge pages for the pages the room lies on; the system may
  // decline. The whole of those pages, so that a mapping of the output's
  // own stays one that can grow in place.
  void ask_for_huge_pages() const {
    if (capacity_ < huge_page_min_output) {
      return;
    }
    static const auto page_size = static_cast<std::uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto start = reinterpret_cast<std::uintptr_t>(PyBytes_AS_STRING(bytes_));
    const std::uintptr_t first = start & ~(page_size - 1);
    // The room and the terminating zero byte of a bytes object.
    const std::uintptr_t end = (start + capacity_ + 1 + page_size - 1) & ~(page_size - 1);
    madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
  }

  PyObject* finish() {
    if (bytes_ == nullptr && !reserve(0)) {
      return nullptr;
    }
    if (used_ != capacity_ && _PyBytes_Resize(&bytes_, static_cast<Py_ssize_t>(used_)) != 0) {
      bytes_ = nullptr;
      return nullptr;
    }
    PyObject* done = bytes_;
    bytes_ = nullptr;
    return done;
  }

 private:
  PyObject* bytes_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// An object's lock, for the encoder and decoder objects: two threads that
// share one take turns. Waits with the GIL released when another holds it.
class object_lock {
 public:
  explicit object_lock(PyThread_type_lock lock) : lock_(lock) {
    if (PyThread_acquire_lock(lock_, NOWAIT_LOCK) == 0) {
      const gil_released waiting(true);
      PyThread_acquire_lock(lock_, WAIT_LOCK);
    }
  }
  object_lock(const object_lock&) = delete;
  object_lock& operator=(const object_lock&) = delete;
  ~object_lock() { PyThread_release_lock(lock_); }

 private:
  PyThread_type_lock lock_;
};

// A count of a coder object's state, read under its lock.
template <typename coder_object, auto count>
PyObject* locked_count(PyObject* object, void*) {
  auto* self = reinterpret_cast<coder_object*>(object);
  const object_lock locked(self->lock);
  return PyLong_FromLongLong(count(&self->state));
}

// ---- Arguments ----

// The arguments of a METH_FASTCALL | METH_KEYWORDS call, given by position
// or by keyword, into `into` (borrowed; null where an optional one is not
// given). False with TypeError set for one missing, repeated or unknown.
// The calls stay as cheap as METH_O's, which the small calls' speed needs.
template <std::size_t count>
bool take_arguments(const char* function, PyObject* const* args, Py_ssize_t given,
                    PyObject* keywords, const std::array<const char*, count>& names,
                    std::size_t required, std::array<PyObject*, count>& into) {
  const auto positional = static_cast<std::size_t>(given);
  if (positional > count) {
    PyErr_Format(PyExc_TypeError, "%s() takes at most %zu arguments (%zu given)", function,
                 count, positional);
    return false;
  }
  into.fill(nullptr);
  std::copy_n(args, positional, into.begin());
  const Py_ssize_t keyword_count = keywords != nullptr ? PyTuple_GET_SIZE(keywords) : 0;
  for (Py_ssize_t k = 0; k < keyword_count; ++k) {
    PyObject* keyword = PyTuple_GET_ITEM(keywords, k);
    const auto* named = std::find_if(names.begin(), names.end(), [keyword](const char* name) {
      return PyUnicode_CompareWithASCIIString(keyword, name) == 0;
    });
    if (named == names.end()) {
      PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", function,
                   keyword);
      return false;
    }
    PyObject*& slot = into[static_cast<std::size_t>(named - names.begin())];
    if (slot != nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", function,
                   *named);
      return false;
    }
    slot = args[positional + static_cast<std::size_t>(k)];
  }
  for (std::size_t i = 0; i < required; ++i) {
    if (into[i] == nullptr) {
      PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zu)", function,
                   names[i], i + 1);
      return false;
    }
  }
  return true;
}

// ---- Errors ----

// Sets an attribute of `error` to `value`, which it takes over.
bool set_attribute(PyObject* error, const char* name, PyObject* value) {
  const bool set = value != nullptr && PyObject_SetAttrString(error, name, value) == 0;
  Py_XDECREF(value);
  return set;
}

// Raises BadLineError for `line`; `decoded` (taken over; none: empty) holds
// the bytes the call decoded before it.
PyObject* raise_bad_line(std::int64_t line, PyObject* decoded = nullptr) {
  if (decoded == nullptr) {
    decoded = PyBytes_FromStringAndSize(nullptr, 0);
  }
  std::array<char, QUODREL_MESSAGE_SIZE(0)> text{};
  const std::size_t size = quodrel_bad_line_message(line, nullptr, 0, text.data(), text.size());
  PyObject* message = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(size));
  PyObject* error = message != nullptr ? PyObject_CallOneArg(bad_line_error, message) : nullptr;
  Py_XDECREF(message);
  const bool made = error != nullptr && set_attribute(error, "line", PyLong_FromLongLong(line));
  if (made) {
    Py_XINCREF(decoded);
    if (set_attribute(error, "decoded", decoded)) {
      PyErr_SetObject(bad_line_error, error);
    }
  }
  Py_XDECREF(decoded);
  Py_XDECREF(error);
  return nullptr;
}

PyObject* raise_no_progress(const char* coder) {
  PyErr_Format(PyExc_RuntimeError, "the %s made no progress", coder);
  return nullptr;
}

// ---- Encoding ----

// Encodes all of `input` into `text`, from where it stands, in the room
// the encoder says it needs for what it holds and the rest of the input.
bool encode_into(quodrel_encoder* encoder, const input_view& input, output_bytes& text) {
  const unsigned char* rest = input.bytes();
  std::size_t left = input.size();
  do {
    const std::size_t room = quodrel_encoder_room(encoder, left);
    if (room == SIZE_MAX ||
        !text.reserve(std::max<std::size_t>(room, QUODREL_ENCODE_MIN_OUT))) {
      if (!PyErr_Occurred()) {
        PyErr_NoMemory();
      }
      return false;
    }
    std::size_t used = 0;
    std::size_t written = 0;
    {
      const gil_released unlocked(input.large());
      written = quodrel_encoder_encode(encoder, rest, left, &used, text.room(), text.room_size());
    }
    if (used == 0 && written == 0) {
      raise_no_progress("encoder");
      return false;
    }
    text.advance(written);
    rest += used;
    left -= used;
  } while (left != 0);
  return true;
}

// Writes the rest of the text after the last input.
bool finish_into(quodrel_encoder* encoder, output_bytes& text) {
  while (quodrel_encoder_finished(encoder) == 0) {
    if (!text.reserve(std::max<std::size_t>(quodrel_encoder_finish_room(encoder),
                                            QUODREL_ENCODE_MIN_OUT))) {
      return false;
    }
    const std::size_t written = quodrel_encoder_finish(encoder, text.room(), text.room_size());
    if (written == 0 && quodrel_encoder_finished(encoder) == 0) {
      raise_no_progress("encoder");
      return false;
    }
    text.advance(written);
  }
  return true;
}

PyObject* encode(PyObject*, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
  std::array<PyObject*, 2> arguments{};
  PyObject* name = nullptr;
  if (!take_arguments("encode", args, given, keywords, std::array{"data", "name"}, 2,
                      arguments) ||
      PyUnicode_FSConverter(arguments[1], &name) == 0) {
    return nullptr;
  }
  PyObject* data = arguments[0];
  input_view input;
  const bool opened = input_view::open(data, false, input);
  const std::size_t name_size = opened ? static_cast<std::size_t>(PyBytes_GET_SIZE(name)) : 0;
  const std::size_t bound = opened ? quodrel_encode_bound(name_size, input.size()) : 0;
  output_bytes text;
  if (!opened || bound == SIZE_MAX || !text.reserve(bound)) {
    if (opened && !PyErr_Occurred()) {
      PyErr_NoMemory();
    }
    Py_DECREF(name);
    return nullptr;
  }
  std::size_t written = 0;
  {
    const gil_released unlocked(input.large());
    written = quodrel_encode(PyBytes_AS_STRING(name), name_size, input.bytes(), input.size(),
                             text.room());
  }
  Py_DECREF(name);
  text.advance(written);
  return text.finish();
}

struct encoder_object {
  PyObject_HEAD quodrel_encoder state;
  PyObject* name;  // bytes: the header's name, which the encoder reads until the header is out
  bool finished;
  PyThread_type_lock lock;
};

// A new coder object of `type` with its lock; null with the error set.
template <typename coder_object>
coder_object* allocate_coder(PyTypeObject* type) {
  auto* self = reinterpret_cast<coder_object*>(type->tp_alloc(type, 0));
  if (self == nullptr) {
    return nullptr;
  }
  self->lock = PyThread_allocate_lock();
  if (self->lock == nullptr) {
    Py_DECREF(self);
    PyErr_NoMemory();
    return nullptr;
  }
  return self;
}

template <typename coder_object>
void coder_dealloc(PyObject* object) {
  auto* self = reinterpret_cast<coder_object*>(object);
  PyTypeObject* type = Py_TYPE(object);
  if (self->lock != nullptr) {
    PyThread_free_lock(self->lock);
  }
  if constexpr (requires { self->name; }) {
    Py_XDECREF(self->name);
  }
  if constexpr (requires { self->pending; }) {
    Py_XDECREF(self->pending);
  }
  type->tp_free(object);
  Py_DECREF(type);
}

PyObject* encoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {"name", nullptr};
  PyObject* name = nullptr;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:Encoder", const_cast<char**>(keywords),
                                   PyUnicode_FSConverter, &name)) {
    return nullptr;
  }
  auto* self = allocate_coder<encoder_object>(type);
  if (self == nullptr) {
    Py_DECREF(name);
    return nullptr;
  }
  self->name = name;
  const auto name_size = static_cast<std::size_t>(PyBytes_GET_SIZE(name));
  self->finished = false;
  quodrel_encoder_init(&self->state, PyBytes_AS_STRING(name), name_size);
  return reinterpret_cast<PyObject*>(self);
}

PyObject* raise_finished(const char* coder) {
  PyErr_Format(PyExc_ValueError, "%s already finished", coder);
  return nullptr;
}

PyObject* encoder_encode(PyObject* object, PyObject* const* args, Py_ssize_t given,
                         PyObject* keywords) {
  std::array<PyObject*, 1> arguments{};
  if (!take_arguments("encode", args, given, keywords, std::array{"data"}, 1, arguments)) {
    return nullptr;
  }
  PyObject* data = arguments[0];
  auto* self = reinterpret_cast<encoder_object*>(object);
  input_view input;
  if (!input_view::open(data, false, input)) {
    return nullptr;
  }
  const object_lock locked(self->lock);
  if (self->finished) {
    return raise_finished("Encoder");
  }
  output_bytes text;
  if (input.size() == 0) {
    return text.finish();
  }
  if (!encode_into(&self->state, input, text)) {
    return nullptr;
  }
  return text.finish();
}

PyObject* encoder_finish(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<encoder_object*>(object);
  const object_lock locked(self->lock);
  if (self->finished) {
    return raise_finished("Encoder");
  }
  output_bytes text;
  if (!finish_into(&self->state, text)) {
    return nullptr;
  }
  self->finished = true;
  return text.finish();
}

// ---- Decoding ----

// The room to reserve for decoding `left` more characters: as many bytes
// per character as the text gave so far (`taken` characters gave `given`
// bytes), or as full lines of data groups give before that, and what a
// call needs to make progress.
std::size_t decode_room(std::size_t left, std::size_t taken, std::size_t given) {
  const double bytes_per_char =
      taken != 0 ? static_cast<double>(given) / static_cast<double>(taken)
                 : decoded_bytes_per_line * (1.0 + estimate_margin) / text_chars_per_line;
  const double expected = static_cast<double>(left) * bytes_per_char;
  const double most = static_cast<double>(most_size / 2);
  return static_cast<std::size_t>(std::min(expected, most)) + QUODREL_DECODE_MIN_OUT +
         decode_finish_room;
}

// Decodes `text` into `bytes`, growing it as zero runs need, until the
// text is used up or `limit` bytes are written; sets `used` to the text
// taken. Returns 0 or the first bad line.
std::int64_t decode_into(quodrel_decoder* decoder, const input_view& text, std::size_t limit,
                         output_bytes& bytes, std::size_t& taken, bool& failed) {
  const char* rest = text.chars();
  std::size_t left = text.size();
  std::size_t given = 0;
  failed = false;
  while (left != 0 && given < limit) {
    if (!bytes.reserve(std::min(decode_room(left, text.size() - left, given), limit - given))) {
      failed = true;
      break;
    }
    std::size_t used = 0;
    std::size_t written = 0;
    std::int64_t bad_line = 0;
    {
      const gil_released unlocked(text.large());
      // Each call decodes as far as the room allows; the loop goes on while
      // it takes text and full-speed room is left.
      do {
        const std::size_t room = std::min(bytes.room_size(), limit - given);
        bad_line = quodrel_decoder_decode(decoder, rest, left, &used, bytes.byte_room(), room,
                                          &written);
        bytes.advance(written);
        given += written;
        rest += used;
        left -= used;
      } while (bad_line == 0 && left != 0 && (used != 0 || written != 0) &&
               std::min(bytes.room_size(), limit - given) >= QUODREL_DECODE_MIN_OUT);
    }
    if (bad_line != 0) {
      taken = text.size() - left;
      return bad_line;
    }
    // A call with room always takes text or writes bytes.
    if (left != 0 && used == 0 && written == 0 && bytes.room_size() != 0 && given < limit) {
      raise_no_progress("decoder");
      failed = true;
      break;
    }
  }
  taken = text.size() - left;
  return 0;
}

// Writes the bytes the decoder holds back; 0 or the bad line.
std::int64_t finish_decoding(quodrel_decoder* decoder, output_bytes& bytes, bool& failed) {
  failed = !bytes.reserve(decode_finish_room);
  if (failed) {
    return 0;
  }
  std::size_t written = 0;
  const std::int64_t bad_line =
      quodrel_decoder_finish(decoder, bytes.byte_room(), bytes.room_size(), &written);
  bytes.advance(written);
  return bad_line;
}

PyObject* decode(PyObject*, PyObject* const* args, Py_ssize_t given, PyObject* keywords) {
  std::array<PyObject*, 1> arguments{};
  if (!take_arguments("decode", args, given, keywords, std::array{"text"}, 1, arguments)) {
    return nullptr;
  }
  PyObject* data = arguments[0];
  input_view text;
  if (!input_view::open(data, true, text)) {
    return nullptr;
  }
  quodrel_decoder decoder;
  quodrel_decoder_init(&decoder);
  output_bytes bytes;
  bool failed = false;
  std::size_t taken = 0;
  std::int64_t bad_line = decode_into(&decoder, text, SIZE_MAX, bytes, taken, failed);
  if (!failed && bad_line == 0) {
    bad_line = finish_decoding(&decoder, bytes, failed);
  }
  if (failed) {
    return nullptr;
  }
  return bad_line != 0 ? raise_bad_line(bad_line, bytes.finish()) : bytes.finish();
}

struct decoder_object {
  PyObject_HEAD quodrel_decoder state;
  // Text taken in but not decoded yet, because a call reached its
  // max_length: the bytes object's rest from pending_from; null when none.
  PyObject* pending;
  std::size_t pending_from;
  std::int64_t bad_line;  // the first bad line met, 0 while none
  bool finished;
  bool needs_input;  // false while the last call's max_length left bytes to give
  PyThread_type_lock lock;
};

PyObject* decoder_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
  static const char* keywords[] = {nullptr};
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, ":Decoder", const_cast<char**>(keywords))) {
    return nullptr;
  }
  auto* self = allocate_coder<decoder_object>(type);
  if (self == nullptr) {
    return nullptr;
  }
  self->pending = nullptr;
  self->pending_from = 0;
  self->bad_line = 0;
  self->finished = false;
  self->needs_input = true;
  quodrel_decoder_init(&self->state);
  return reinterpret_cast<PyObject*>(self);
}

// The outcome of a decoder call: its bytes, or the bad line, which every
// later call raises again.
PyObject* decoder_result(decoder_object* self, std::int64_t bad_line, bool failed,
                         output_bytes& bytes) {
  if (failed) {
    return nullptr;
  }
  if (bad_line != 0) {
    self->bad_line = bad_line;
    Py_CLEAR(self->pending);
    return raise_bad_line(bad_line, bytes.finish());
  }
  return bytes.finish();
}

// Whether the decoder takes another call: not after a bad line, which it
// raises again, nor after the finish.
bool decoder_takes_calls(decoder_object* self) {
  if (self->bad_line != 0) {
    raise_bad_line(self->bad_line);
    return false;
  }
  if (self->finished) {
    raise_finished("Decoder");
    return false;
  }
  return true;
}

// The text a call decodes: the text pending from the call before, then
// `given`, as a bytes object of the decoder's (a new reference, its text
// from `from` on); null with nothing pending, where `given` is decoded in
// place.
PyObject* text_with_pending(decoder_object* self, const input_view& given, std::size_t& from) {
  from = 0;
  if (self->pending == nullptr) {
    return nullptr;
  }
  if (given.size() == 0) {
    from = self->pending_from;
    return Py_NewRef(self->pending);
  }
  const std::size_t kept = static_cast<std::size_t>(PyBytes_GET_SIZE(self->pending)) -
                           self->pending_from;
  if (given.size() > most_size - kept) {
    return PyErr_NoMemory();
  }
  PyObject* joined = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(kept + given.size()));
  if (joined != nullptr) {
    char* at = PyBytes_AS_STRING(joined);
    std::copy_n(PyBytes_AS_STRING(self->pending) + self->pending_from, kept, at);
    std::copy_n(given.chars(), given.size(), at + kept);
  }
  return joined;
}

// Keeps what a call left of `text` for the next call: in `owner` when the
// text is the decoder's own, else a copy, since the caller's buffer may
// change before then. False with the error set.
bool keep_pending(decoder_object* self, PyObject* owner, const input_view& text,
                  std::size_t from, std::size_t taken) {
  const std::size_t rest = text.size() - taken;
  PyObject* kept = nullptr;
  if (rest != 0 && owner != nullptr) {
    kept = Py_NewRef(owner);
  } else if (rest != 0) {
    kept = PyBytes_FromStringAndSize(text.chars() + taken, static_cast<Py_ssize_t>(rest));
    if (kept == nullptr) {
      return false;
    }
    from = 0;
    taken = 0;
  }
  Py_XSETREF(self->pending, kept);
  self->pending_from = from + taken;
  return true;
}

PyObject* decoder_decode(PyObject* object, PyObject* const* args, Py_ssize_t given_count,
                         PyObject* keywords) {
  std::array<PyObject*, 2> arguments{};
  if (!take_arguments("decode", args, given_count, keywords, std::array{"text", "max_length"}, 1,
                      arguments)) {
    return nullptr;
  }
  PyObject* data = arguments[0];
  Py_ssize_t max_length = -1;
  if (arguments[1] != nullptr) {
    max_length = PyNumber_AsSsize_t(arguments[1], PyExc_OverflowError);
    if (max_length == -1 && PyErr_Occurred()) {
      return nullptr;
    }
  }
  auto* self = reinterpret_cast<decoder_object*>(object);
  input_view given;
  if (!input_view::open(data, true, given)) {
    return nullptr;
  }
  const object_lock locked(self->lock);
  if (!decoder_takes_calls(self)) {
    return nullptr;
  }
  std::size_t from = 0;
  PyObject* owner = text_with_pending(self, given, from);
  if (owner == nullptr && PyErr_Occurred()) {
    return nullptr;
  }
  input_view joined;
  if (owner != nullptr) {
    input_view::of_bytes(owner, from, joined);
  }
  const input_view& text = owner != nullptr ? joined : given;
  const std::size_t limit = max_length < 0 ? SIZE_MAX : static_cast<std::size_t>(max_length);
  output_bytes bytes;
  bool failed = false;
  std::size_t taken = 0;
  const std::int64_t bad_line = decode_into(&self->state, text, limit, bytes, taken, failed);
  if (!failed && bad_line == 0) {
    failed = !keep_pending(self, owner, text, from, taken);
    // Bytes may be left to give where the call wrote all it could.
    self->needs_input = self->pending == nullptr && bytes.size() < limit;
  }
  Py_XDECREF(owner);
  return decoder_result(self, bad_line, failed, bytes);
}

PyObject* decoder_finish(PyObject* object, PyObject*) {
  auto* self = reinterpret_cast<decoder_object*>(object);
  const object_lock locked(self->lock);
  if (!decoder_takes_calls(self)) {
    return nullptr;
  }
  output_bytes bytes;
  bool failed = false;
  std::int64_t bad_line = 0;
  if (self->pending != nullptr) {
    input_view rest;
    input_view::of_bytes(self->pending, self->pending_from, rest);
    std::size_t taken = 0;
    bad_line = decode_into(&self->state, rest, SIZE_MAX, bytes, taken, failed);
    Py_CLEAR(self->pending);
  }
  if (!failed && bad_line == 0) {
    bad_line = finish_decoding(&self->state, bytes, failed);
    self->finished = !failed;
  }
  return decoder_result(self, bad_line, failed, bytes);
}

PyObject* decoder_needs_input(PyObject* object, void*) {
  auto* self = reinterpret_cast<decoder_object*>(object);
  const object_lock locked(self->lock);
  return PyBool_FromLong(static_cast<long>(self->needs_input && !self->finished));
}

PyObject* decoder_eof(PyObject* object, void*) {
  auto* self = reinterpret_cast<decoder_object*>(object);
  const object_lock locked(self->lock);
  return PyBool_FromLong(static_cast<long>(self->finished));
}

// ---- The library ----

PyObject* kernel(PyObject*, PyObject*) { return PyUnicode_FromString(quodrel_kernel()); }

// ---- Reports and messages: the library's texts ----

// A report of the library's for two counts, "LL:name" parsing them.
template <std::size_t (*report)(std::int64_t, std::int64_t, char*, std::size_t)>
PyObject* report_of(PyObject* args, const char* format) {
  long long in_count = 0;
  long long out_count = 0;
  if (!PyArg_ParseTuple(args, format, &in_count, &out_count)) {
    return nullptr;
  }
  std::array<char, QUODREL_REPORT_SIZE> text{};
  const std::size_t size = report(in_count, out_count, text.data(), text.size());
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(size));
}

PyObject* encode_report(PyObject*, PyObject* args) {
  return report_of<quodrel_encode_report>(args, "LL:encode_report");
}

PyObject* decode_report(PyObject*, PyObject* args) {
  return report_of<quodrel_decode_report>(args, "LL:decode_report");
}

// A message of the library's naming `path` (bytes from os.fsencode; null:
// none), decoded back as os.fsdecode does, so that a path is shown as the
// bytes it was typed as.
template <typename write_message>
PyObject* message_naming(PyObject* path, write_message write) {
  const char* name = path != nullptr ? PyBytes_AS_STRING(path) : nullptr;
  const auto name_size = path != nullptr ? static_cast<std::size_t>(PyBytes_GET_SIZE(path)) : 0;
  const std::size_t room = QUODREL_MESSAGE_SIZE(name_size);
  PyObject* text = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(room));
  PyObject* message = nullptr;
  if (text != nullptr) {
    const std::size_t size = write(name, name_size, PyBytes_AS_STRING(text), room);
    message = PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(text),
                                               static_cast<Py_ssize_t>(size));
  }
  Py_XDECREF(text);
  Py_XDECREF(path);
  return message;
}

PyObject* bad_line_message(PyObject*, PyObject* args) {
  long long line = 0;
  PyObject* path = nullptr;
  if (!PyArg_ParseTuple(args, "LO&:bad_line_message", &line, PyUnicode_FSConverter, &path)) {
    return nullptr;
  }
  return message_naming(path, [line](const char* name, std::size_t size, char* out,
                                     std::size_t room) {
    return quodrel_bad_line_message(line, name, size, out, room);
  });
}

// The message of a failure that ends a run (one of the *_FAILED numbers),
// naming `path`, or none when it is None. An unknown failure is refused
// rather than given the empty text, so that no run prints a blank message.
PyObject* failure_message(PyObject*, PyObject* args) {
  int failure = 0;
  PyObject* given_path = Py_None;
  if (!PyArg_ParseTuple(args, "i|O:failure_message", &failure, &given_path)) {
    return nullptr;
  }
  if (quodrel_failure_message(failure, nullptr, 0, nullptr, 0) == 0) {
    PyErr_Format(PyExc_ValueError, "failure_message() got an unknown failure %d", failure);
    return nullptr;
  }
  PyObject* path = nullptr;
  if (given_path != Py_None && PyUnicode_FSConverter(given_path, &path) == 0) {
    return nullptr;
  }
  return message_naming(path, [failure](const char* name, std::size_t size, char* out,
                                        std::size_t room) {
    return quodrel_failure_message(failure, name, size, out, room);
  });
}

// The failures failure_message() names, by the library's numbers.
bool add_failures(PyObject* module) {
  constexpr std::array<std::pair<const char*, int>, 5> failures{{
      {"INPUT_OPEN_FAILED", QUODREL_INPUT_OPEN_FAILED},
      {"INPUT_READ_FAILED", QUODREL_INPUT_READ_FAILED},
      {"OUTPUT_OPEN_FAILED", QUODREL_OUTPUT_OPEN_FAILED},
      {"OUTPUT_WRITE_FAILED", QUODREL_OUTPUT_WRITE_FAILED},
      {"REPORT_WRITE_FAILED", QUODREL_REPORT_WRITE_FAILED},
  }};
  return std::all_of(failures.begin(), failures.end(), [module](const auto& failure) {
    return PyModule_AddIntConstant(module, failure.first, failure.second) == 0;
  });
}

// ---- Types and the module ----

PyMethodDef encoder_methods[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encoder_encode)),
     METH_FASTCALL | METH_KEYWORDS,
     "encode($self, /, data)\n--\n\nThe text of `data` that is complete: whole lines, the header "
     "first."},
    {"finish", encoder_finish, METH_NOARGS,
     "finish($self, /)\n--\n\nThe rest of the text after the last input. No call may follow."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef encoder_counts[] = {
    {"in_count", locked_count<encoder_object, quodrel_encoder_in>, nullptr, "Input bytes taken.",
     nullptr},
    {"out_count", locked_count<encoder_object, quodrel_encoder_out>, nullptr,
     "Body bytes written, line ends included, the header line not.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot encoder_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(encoder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(coder_dealloc<encoder_object>)},
    {Py_tp_methods, encoder_methods},
    {Py_tp_getset, encoder_counts},
    {Py_tp_doc, const_cast<char*>("Encoder(name)\n--\n\nEncodes bytes given in pieces of any size "
                                  "into the text whose header names `name`.")},
    {0, nullptr}};

PyType_Spec encoder_type_shape = {"quodrel.Encoder", sizeof(encoder_object), 0,
                                  Py_TPFLAGS_DEFAULT, encoder_slots};

PyMethodDef decoder_methods[] = {
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decoder_decode)),
     METH_FASTCALL | METH_KEYWORDS,
     "decode($self, /, text, max_length=-1)\n--\n\nThe bytes of `text`, which goes on from the "
     "text before (and from what a call before left undecoded); at most `max_length` of them when "
     "it is not negative, the text not decoded kept for the next call. The last two are held back "
     "until the next call or the finish."},
    {"finish", decoder_finish, METH_NOARGS,
     "finish($self, /)\n--\n\nThe bytes held back, less the tail. No call may follow."},
    {nullptr, nullptr, 0, nullptr}};

PyGetSetDef decoder_counts[] = {{"in_count", locked_count<decoder_object, quodrel_decoder_in>,
                                 nullptr, "Text bytes taken, the header included.", nullptr},
                                {"out_count", locked_count<decoder_object, quodrel_decoder_out>,
                                 nullptr, "Bytes written.", nullptr},
                                {"needs_input", decoder_needs_input, nullptr,
                                 "False while bytes of the text given may be left to give: the "
                                 "last call reached its max_length.",
                                 nullptr},
                                {"eof", decoder_eof, nullptr, "True once finish() has ended the text.",
                                 nullptr},
                                {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyType_Slot decoder_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(decoder_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(coder_dealloc<decoder_object>)},
    {Py_tp_methods, decoder_methods},
    {Py_tp_getset, decoder_counts},
    {Py_tp_doc, const_cast<char*>("Decoder()\n--\n\nDecodes a text given in pieces of any size.")},
    {0, nullptr}};

PyType_Spec decoder_type_shape = {"quodrel.Decoder", sizeof(decoder_object), 0,
                                  Py_TPFLAGS_DEFAULT, decoder_slots};

PyMethodDef module_functions[] = {
    {"encode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(encode)),
     METH_FASTCALL | METH_KEYWORDS,
     "encode($module, /, data, name)\n--\n\nThe whole text of `data`, its header naming `name`."},
    {"decode", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(decode)),
     METH_FASTCALL | METH_KEYWORDS,
     "decode($module, /, text)\n--\n\nThe bytes of a whole text; raises BadLineError."},
    {"kernel", kernel, METH_NOARGS,
     "kernel($module, /)\n--\n\nThe kernel chosen on this processor."},
    {"encode_report", encode_report, METH_VARARGS,
     "encode_report($module, in_count, out_count, /)\n--\n\nquodrel's report line."},
    {"bad_line_message", bad_line_message, METH_VARARGS,
     "bad_line_message($module, line, path, /)\n--\n\nunquodrel's message of a bad line."},
    {"decode_report", decode_report, METH_VARARGS,
     "decode_report($module, in_count, out_count, /)\n--\n\nunquodrel's report line."},
    {"failure_message", failure_message, METH_VARARGS,
     "failure_message($module, failure, path=None, /)\n--\n\nThe message of a failed run."},
    {nullptr, nullptr, 0, nullptr}};

PyModuleDef module_definition = {PyModuleDef_HEAD_INIT,
                                 "_quodrel",
                                 "The native part of the quodrel module.",
                                 -1,
                                 module_functions,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};

bool add_type(PyObject* module, const char* name, PyType_Spec* shape) {
  PyObject* type = PyType_FromSpec(shape);
  if (type == nullptr) {
    return false;
  }
  const bool added = PyModule_AddObjectRef(module, name, type) == 0;
  Py_DECREF(type);
  return added;
}

}  // namespace

PyMODINIT_FUNC PyInit__quodrel() {
  PyObject* module = PyModule_Create(&module_definition);
  if (module == nullptr) {
    return nullptr;
  }
  if (bad_line_error == nullptr) {
    bad_line_error = PyErr_NewExceptionWithDoc(
        "quodrel.BadLineError",
        "A line of the text breaks the format: `line` is its number (the header is line 1),\n"
        "`decoded` the bytes the failing call decoded before it.",
        PyExc_ValueError, nullptr);
  }
  if (bad_line_error == nullptr || PyObject_SetAttrString(bad_line_error, "line", Py_None) != 0 ||
      !set_attribute(bad_line_error, "decoded", PyBytes_FromStringAndSize(nullptr, 0)) ||
      PyModule_AddObjectRef(module, "BadLineError", bad_line_error) != 0 ||
      !add_type(module, "Encoder", &encoder_type_shape) ||
      !add_type(module, "Decoder", &decoder_type_shape) ||
      !add_failures(module) ||
      PyModule_AddStringConstant(module, "__version__", quodrel_version()) != 0) {
    Py_DECREF(module);
    return nullptr;
  }
  return module;
}
