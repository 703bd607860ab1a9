"""Any bytes as plain text lines that survive text-only channels, and back.

encode(data, name) and decode(text) convert whole buffers; Encoder and
Decoder take their input in pieces of any size; open() gives a file object
that decodes a text as it is read or encodes bytes as they are written.
A text breaks the format on one line at most: BadLineError names it.

The decoded bytes are the original or, where the format cannot tell, the
original followed by one zero byte: decode(encode(b"A", "a")) == b"A\\x00".
"""

import builtins
import io
import operator
import os

from ._quodrel import BadLineError, Decoder, Encoder, __version__, decode, encode, kernel
from ._quodrel import bad_line_message as _bad_line_message
from ._quodrel import encode_report as _encode_report

__all__ = ["BadLineError", "Decoder", "Encoder", "QuodrelReader", "QuodrelWriter", "decode",
           "encode", "kernel", "open", "report"]

# Text read from the file per decoder call.
TEXT_CHUNK_SIZE = 1 << 20
# The decoded bytes a reader keeps ready.
READ_BUFFER_SIZE = io.DEFAULT_BUFFER_SIZE

_READ_MODES = ("r", "rb")
_WRITE_MODES = {"w": "wb", "wb": "wb", "x": "xb", "xb": "xb"}


def report(in_count, out_count):
    """The report line quodrel prints for these counts, without its line end."""
    in_count = operator.index(in_count)
    out_count = operator.index(out_count)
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


class _CoderOverFile:
    """What the file objects share: a coder whose counts they give, and the
    binary file under them, closed with them when they opened it."""

    def __init__(self, coder, fileobj, owns_file):
        super().__init__()
        self._coder = coder
        self._fileobj = fileobj
        self._owns_file = owns_file

    @property
    def name(self):
        return self._fileobj.name

    in_count, out_count = _counts_of(lambda self: self._coder)

    def _last_output(self):
        """Writes what is left before the file is closed."""

    def close(self):
        if self.closed:
            return
        try:
            try:
                self._last_output()
            finally:
                super().close()
        finally:
            if self._owns_file:
                self._fileobj.close()


class _DecodingStream(_CoderOverFile, io.RawIOBase):
    """The decoded bytes of a text read from a binary file object."""

    def __init__(self, fileobj, owns_file, filename):
        super().__init__(Decoder(), fileobj, owns_file)
        self._filename = filename
        self._decoded = memoryview(b"")
        self._ended = False
        self._bad_line = None  # raised once the bytes before it are read

    def readable(self):
        return True

    def readinto(self, buffer):
        with memoryview(buffer) as view, view.cast("B") as room:
            while not self._decoded and not self._ended:
                if self._bad_line is not None:
                    raise self._bad_line
                self._decode_more()
            size = min(len(room), len(self._decoded))
            room[:size] = self._decoded[:size]
            self._decoded = self._decoded[size:]
            return size

    def _decode_more(self):
        text = self._fileobj.read(TEXT_CHUNK_SIZE)
        try:
            self._decoded = memoryview(self._coder.decode(text) if text else self._coder.finish())
            self._ended = not text
        except BadLineError as error:
            self._decoded = memoryview(error.decoded)
            named = self._filename is not None
            self._bad_line = _bad_line_in_file(error, self._filename) if named else error


class QuodrelReader(io.BufferedReader):
    """A binary file object giving the decoded bytes of a text.

    The bytes before a bad line are read as the others; the read that
    reaches it raises BadLineError. in_count and
    out_count are the counts unquodrel reports, so far.
    """

    in_count, out_count = _counts_of(lambda self: self.raw)


class QuodrelWriter(_CoderOverFile, io.BufferedIOBase):
    """A binary file object whose written bytes go out as their text.

    close() (or the end of the with block) finishes the text. in_count and
    out_count are the counts quodrel reports, for report().
    """

    def __init__(self, fileobj, owns_file, name):
        super().__init__(Encoder(name), fileobj, owns_file)

    def writable(self):
        return True

    def write(self, data):
        if self.closed:
            raise ValueError("write to closed file")
        with memoryview(data) as view:
            text = self._coder.encode(view)
            size = view.nbytes
        if text:
            self._fileobj.write(text)
        return size

    def flush(self):
        if self.closed:
            raise ValueError("flush of closed file")
        self._fileobj.flush()

    def _last_output(self):
        self._fileobj.write(self._coder.finish())


def _is_path(path):
    return isinstance(path, (str, bytes)) or hasattr(path, "__fspath__")


def open(path, mode="rb", *, name=None):
    """A binary file object over the text file at `path` (a path, or an open binary file).

    "rb" (or "r") reads the decoded bytes of the text; "wb" (or "w", or "xb"
    / "x" for a new file) writes the text of the bytes written, its header
    naming `name` (a str or bytes, required there), finished by close().
    """
    if mode in _READ_MODES:
        if name is not None:
            raise ValueError("name= is for writing: a text's header is skipped when it is read")
        file_mode = "rb"
    elif mode in _WRITE_MODES:
        if name is None:
            raise TypeError("open() for writing needs name=, the name the header line carries")
        file_mode = _WRITE_MODES[mode]
    else:
        raise ValueError(f"invalid mode: {mode!r}")
    if _is_path(path):
        fileobj = builtins.open(path, file_mode)
        owns_file = True
        filename = os.fsdecode(os.fspath(path))
    elif hasattr(path, "read" if file_mode == "rb" else "write"):
        fileobj = path
        owns_file = False
        filename = None
    else:
        raise TypeError("path must be a str, bytes or os.PathLike object, or a binary file object")
    try:
        if file_mode == "rb":
            return QuodrelReader(_DecodingStream(fileobj, owns_file, filename), READ_BUFFER_SIZE)
        return QuodrelWriter(fileobj, owns_file, name)
    except BaseException:
        if owns_file:
            fileobj.close()
        raise
