"""Any bytes as plain text lines that survive text-only channels, and back.

encode(data, name) and decode(text) convert whole buffers; Encoder and
Decoder take their input in pieces of any size; open() gives a file object
that decodes a text as it is read or encodes bytes as they are written.
A text breaks the format on one line at most: BadLineError names it.

The decoded bytes are the original or, where the format cannot tell, the
original followed by one zero byte: decode(encode(b"A", "a")) == b"A\\x00".
"""

import builtins as _builtins
import errno as _errno
import io as _io
import operator as _operator
import os as _os

from . import _output
from ._quodrel import BadLineError, Decoder, Encoder, __version__, decode, encode, kernel
from ._quodrel import bad_line_message as _bad_line_message
from ._quodrel import encode_report as _encode_report

__all__ = ["BadLineError", "Decoder", "Encoder", "QuodrelReader", "QuodrelWriter", "decode",
           "encode", "kernel", "open", "report"]

# Text read from the file at a time, and the most bytes a decoder call
# gives: a reader's memory stays bounded whatever the text's zero runs
# decode to.
TEXT_CHUNK_SIZE = 1 << 20
DECODED_CHUNK_SIZE = 1 << 20
# The decoded bytes a reader keeps ready.
READ_BUFFER_SIZE = _io.DEFAULT_BUFFER_SIZE

# Each mode, as the binary mode it opens and whether it is text ("r" and
# "w" are binary, as for gzip.open).
_MODES = {"r": ("rb", False), "rb": ("rb", False), "rt": ("rb", True),
          "w": ("wb", False), "wb": ("wb", False), "wt": ("wb", True),
          "x": ("xb", False), "xb": ("xb", False), "xt": ("xb", True)}
_NEWLINES = (None, "", "\n", "\r", "\r\n")
# What io.text_encoding gives for no encoding: the locale's, known to
# io.TextIOWrapper rather than to codecs.
_LOCALE_ENCODING = "locale"


def report(in_count, out_count):
    """The report line quodrel prints for these counts, without its line end."""
    in_count = _operator.index(in_count)
    out_count = _operator.index(out_count)
    if in_count < 0 or out_count <= 0:
        raise ValueError("report() takes in_count >= 0 and out_count > 0, "
                         "as an encoder counts them")
    return _encode_report(in_count, out_count)


def _bad_line_in_file(error, filename):
    """`error` again, its message naming the file as unquodrel does."""
    named = BadLineError(_bad_line_message(error.line, filename))
    named.line = error.line
    named.decoded = error.decoded
    return named


def _counts_of(coder_of):
    """The properties in_count and out_count of the coder that coder_of(self) gives."""
    return (property(lambda self: coder_of(self).in_count, doc="Bytes taken."),
            property(lambda self: coder_of(self).out_count, doc="Bytes written."))


class _DecodingStream(_io.RawIOBase):
    """The decoded bytes of a text read from a binary file object, closed
    with it when it opened it."""

    def __init__(self, fileobj, owns_file, filename):
        super().__init__()
        self._coder = Decoder()
        self._fileobj = fileobj
        self._owns_file = owns_file
        self._filename = filename
        self._decoded = memoryview(b"")
        self._position = 0  # decoded bytes handed out
        self._ended = False
        self._bad_line = None  # raised once the bytes before it are read

    in_count, out_count = _counts_of(lambda self: self._coder)

    @property
    def name(self):
        return self._fileobj.name

    def readable(self):
        return True

    def tell(self):
        self._checkClosed()
        return self._position

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as room:
            while not self._decoded and not self._ended:
                if self._bad_line is not None:
                    raise self._bad_line
                self._decode_more()
            size = min(len(room), len(self._decoded))
            room[:size] = self._decoded[:size]
            self._decoded = self._decoded[size:]
            self._position += size
            return size

    def _next_text(self):
        """The next piece of text for the decoder; b"" at the end of the file."""
        if not self._coder.needs_input:
            return None
        text = self._fileobj.read(TEXT_CHUNK_SIZE)
        if text is None:
            raise BlockingIOError(_errno.EAGAIN, "the text's file has no bytes ready")
        return text

    def _decode_more(self):
        text = self._next_text()
        try:
            if text == b"":
                self._decoded = memoryview(self._coder.finish())
                self._ended = True
            else:
                self._decoded = memoryview(self._coder.decode(text or b"", DECODED_CHUNK_SIZE))
        except BadLineError as error:
            self._decoded = memoryview(error.decoded)
            named = self._filename is not None
            self._bad_line = _bad_line_in_file(error, self._filename) if named else error

    def close(self):
        if self.closed:
            return
        try:
            super().close()
        finally:
            if self._owns_file:
                self._fileobj.close()


class QuodrelReader(_io.BufferedReader):
    """A binary file object giving the decoded bytes of a text.

    The bytes before a bad line are read as the others; the read that
    reaches it raises BadLineError. in_count and out_count are the counts
    unquodrel reports, so far; tell() is the decoded bytes read.
    """

    in_count, out_count = _counts_of(lambda self: self.raw)


class QuodrelWriter(_io.BufferedIOBase):
    """A binary file object whose written bytes go out as their text.

    close() (or the end of a with block) finishes the text. A with block
    left by an exception, a failed write, or the object dropped unclosed
    leave it unfinished: a file at a path is left as it was, a file object
    gets a text that never decodes as complete. in_count and out_count are
    the counts quodrel reports, for report(); tell() is the bytes written.
    """

    def __init__(self, encoder, output, name):
        super().__init__()
        self._coder = encoder
        self._output = output
        self._name = name
        self._failed = False  # a write to the file failed: the text cannot be whole
        self._ending = False  # the output is committed or discarded: nothing more to flush

    in_count, out_count = _counts_of(lambda self: self._coder)

    @property
    def name(self):
        return self._name

    def writable(self):
        return True

    def tell(self):
        self._checkClosed()
        return self._coder.in_count

    def write(self, data):
        self._checkClosed()
        if self._failed:
            raise ValueError("write after a failed write: the text cannot be whole")
        with memoryview(data) as view:
            text = self._coder.encode(view)
            size = view.nbytes
        self._put(text)
        return size

    def _put(self, text):
        try:
            self._output.write(text)
        except BaseException:
            self._failed = True
            raise

    def flush(self):
        self._checkClosed()
        if not self._ending:
            self._output.flush()

    def close(self):
        if self.closed:
            return
        if self._failed:
            self._abandon()
            raise OSError(_errno.EIO, "the text is not whole: a write to its file failed")
        try:
            self._put(self._coder.finish())
            self._ending = True
            self._output.commit()
        except BaseException:
            self._abandon()
            raise
        super().close()

    def _abandon(self):
        """Closes the object leaving the text unfinished."""
        if self.closed:
            return
        self._ending = True
        try:
            self._output.discard()
        finally:
            super().close()

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None:
            self._abandon()
        else:
            self.close()

    def __del__(self):
        # Dropped unclosed: not a clean close, so the text is not finished.
        if not getattr(self, "_ending", True):
            self._abandon()


class _TextWriter(_io.TextIOWrapper):
    """A text writer whose with block, left by an exception, leaves the
    text unfinished as the binary writer does."""

    def __exit__(self, exc_type, exc, traceback):
        if exc_type is not None:
            self.buffer._abandon()
        return super().__exit__(exc_type, exc, traceback)

    def __del__(self):
        if not self.closed:
            self.buffer._abandon()


def _is_path(path):
    return isinstance(path, (str, bytes)) or hasattr(path, "__fspath__")


def _checked_text_arguments(text, encoding, errors, newline):
    """The encoding a text mode uses, once the arguments are known good."""
    if not text:
        for argument, value in (("encoding", encoding), ("errors", errors),
                                ("newline", newline)):
            if value is not None:
                raise ValueError(f"Argument '{argument}' not supported in binary mode")
        return None
    import codecs
    encoding = _io.text_encoding(encoding)
    if encoding != _LOCALE_ENCODING:
        codecs.lookup(encoding)
    if errors is not None:
        codecs.lookup_error(errors)
    if newline not in _NEWLINES:
        raise ValueError(f"illegal newline value: {newline!r}")
    return encoding


def _checked_coder(file_mode, name):
    """The coder the mode needs, made from `name` so that a bad one is
    refused before any file is touched."""
    if file_mode == "rb":
        if name is not None:
            raise ValueError("name= is for writing: a text's header is skipped when it is read")
        return None
    if name is None:
        raise TypeError("open() for writing needs name=, the name the header line carries")
    return Encoder(name)


def _opened(path, file_mode, encoder):
    """The binary file object for checked arguments."""
    if _is_path(path):
        path = _os.fspath(path)
        if encoder is None:
            filename = _os.fsdecode(path)
            fileobj = _builtins.open(path, "rb")
            try:
                return QuodrelReader(_DecodingStream(fileobj, True, filename), READ_BUFFER_SIZE)
            except BaseException:
                fileobj.close()
                raise
        return QuodrelWriter(encoder, _output.open_output(path, file_mode == "xb"), path)
    if encoder is None:
        return QuodrelReader(_DecodingStream(path, False, None), READ_BUFFER_SIZE)
    return QuodrelWriter(encoder, _output.Output(path), getattr(path, "name", None))


def open(path, mode="rb", *, name=None, encoding=None, errors=None, newline=None):
    """A file object over the text file at `path` (a path, or an open binary file).

    "rb" (or "r") reads the decoded bytes of the text; "wb" (or "w", or "xb"
    / "x" for a new file) writes the text of the bytes written, its header
    naming `name` (a str or bytes, required there), finished by close().
    "rt", "wt" and "xt" give an io.TextIOWrapper over them, with `encoding`,
    `errors` and `newline` as for io.TextIOWrapper.

    Every argument is checked before a file is touched. A text written to a
    path goes into a new file beside it, which takes the path's name at a
    clean close(): a with block left by an exception leaves the old file as
    it was.
    """
    if not isinstance(mode, str) or mode not in _MODES:
        raise ValueError(f"invalid mode: {mode!r}")
    file_mode, text = _MODES[mode]
    encoder = _checked_coder(file_mode, name)
    encoding = _checked_text_arguments(text, encoding, errors, newline)
    wanted = "read" if encoder is None else "write"
    if not _is_path(path) and not hasattr(path, wanted):
        raise TypeError("path must be a str, bytes or os.PathLike object, or a binary file object")
    binary = _opened(path, file_mode, encoder)
    if not text:
        return binary
    wrapper = _io.TextIOWrapper if encoder is None else _TextWriter
    return wrapper(binary, encoding, errors, newline)
