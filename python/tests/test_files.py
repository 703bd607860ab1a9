"""quodrel.open(): the file objects against the programs' files."""

import io
import os

import pytest

import quodrel
import support

WRITE_PIECES = [1, 100, 1 << 20]


def read_all_ways(path):
    """The decoded bytes of `path`, read by each way a binary file reads."""
    results = {}
    with quodrel.open(path) as f:
        results["read"] = f.read()
    with quodrel.open(path, "rb") as f:
        results["read_small"] = b"".join(iter(lambda: f.read(7), b""))
    with quodrel.open(path, "r") as f:
        results["read1"] = b"".join(iter(lambda: f.read1(1000), b""))
    with quodrel.open(path) as f:
        room = bytearray(333)
        chunks = []
        while (size := f.readinto(room)) != 0:
            chunks.append(bytes(room[:size]))
        results["readinto"] = b"".join(chunks)
    with quodrel.open(path) as f:
        results["lines"] = b"".join(f)
    return results


@pytest.mark.parametrize("sample", list(support.samples()))
def test_reading_gives_what_unquodrel_writes(tmp_path, sample):
    text, _ = support.quodrel_text(tmp_path, support.samples()[sample])
    expected, _ = support.unquodrel_result(tmp_path, text)
    for way, data in read_all_ways(tmp_path / "out.qdl").items():
        assert data == expected, way


@pytest.mark.parametrize("piece", WRITE_PIECES)
@pytest.mark.parametrize("mode", ["wb", "w", "xb", "x"])
def test_writing_gives_what_quodrel_writes(tmp_path, mode, piece):
    data = support.samples()["zero_runs"]
    text, printed = support.quodrel_text(tmp_path, data)
    with quodrel.open(tmp_path / "mine.qdl", mode, name="in.bin") as f:
        assert isinstance(f, io.BufferedIOBase) and f.writable()
        for start in range(0, len(data), piece):
            assert f.write(memoryview(data)[start:start + piece]) == len(data[start:start + piece])
    assert (tmp_path / "mine.qdl").read_bytes() == text
    assert quodrel.report(f.in_count, f.out_count) == printed
    assert f.closed


def test_exclusive_mode_refuses_an_existing_file(tmp_path):
    (tmp_path / "there.qdl").write_bytes(b"")
    with pytest.raises(FileExistsError):
        quodrel.open(tmp_path / "there.qdl", "xb", name="x")


def test_open_file_objects_are_used_and_left_open(tmp_path):
    data = support.samples()["random"]
    buffer = io.BytesIO()
    with quodrel.open(buffer, "wb", name=b"in.bin") as f:
        f.write(data)
    assert not buffer.closed
    assert buffer.getvalue() == quodrel.encode(data, "in.bin")
    buffer.seek(0)
    with quodrel.open(buffer) as f:
        assert isinstance(f, io.BufferedIOBase) and f.readable()
        assert f.read() == quodrel.decode(buffer.getvalue())
    assert not buffer.closed


def test_the_file_opened_by_path_is_closed_with_the_object(tmp_path):
    path = tmp_path / "t.qdl"
    with quodrel.open(str(path), "wb", name="t") as writer:
        writer.write(b"abc")
    with quodrel.open(bytes(path), "rb") as reader:
        assert reader.read() == b"abc"
        assert reader.name == bytes(path)
    assert reader.closed and reader.raw.closed
    with pytest.raises(ValueError):
        writer.write(b"more")


def test_the_bytes_before_a_bad_line_are_read_and_the_read_that_reaches_it_raises(tmp_path):
    text, line = support.rejections()["fault_far_down"]
    # The bytes of the lines before the bad one (a stream decoder holds the
    # last two back: those lines alone would end as a cut text), and of the
    # text mended.
    good = quodrel.Decoder().decode(text[:text.rindex(b"\r\n", 0, len(text) - 2) + 2])
    mended = quodrel.decode(text.replace(b"?", b"~2"))  # a final run: whole
    path = tmp_path / "bad.qdl"
    path.write_bytes(text)
    read = bytearray()
    with quodrel.open(path) as f:
        with pytest.raises(quodrel.BadLineError) as raised:
            while chunk := f.read(1000):
                read += chunk
    assert raised.value.line == line
    assert str(raised.value) == f'Bad line {line} in file "{path}"'
    assert mended.startswith(read) and len(read) >= len(good)


@pytest.mark.parametrize("mode, name, error", [
    ("wb", None, TypeError),
    ("rb", "x", ValueError),
    ("ab", "x", ValueError),
    ("rtb", None, ValueError),
    ("r+b", None, ValueError),
])
def test_modes_and_names_that_do_not_fit_are_refused(tmp_path, mode, name, error):
    with pytest.raises(error):
        quodrel.open(tmp_path / "f.qdl", mode, name=name)
    assert not (tmp_path / "f.qdl").exists()


def test_a_path_that_is_neither_path_nor_file_is_refused():
    with pytest.raises(TypeError):
        quodrel.open(42)


# ---- Safe outputs: the old file kept until the new text is whole ----

OLD_TEXT = b"the old file, which no mistake may empty\n" * 50


def directory_listing(directory):
    """Every file of `directory` with its bytes and mode."""
    return {path.name: (path.read_bytes(), path.stat().st_mode)
            for path in sorted(directory.iterdir())}


@pytest.mark.parametrize("mode, arguments, error", [
    ("wb", {"name": 123}, TypeError),
    ("wb", {"name": "a\0b"}, ValueError),
    ("wb", {"name": "x", "encoding": "ascii"}, ValueError),
    ("wt", {"name": "x", "encoding": "no-such-encoding"}, LookupError),
    ("wt", {"name": "x", "errors": "no-such-handler"}, LookupError),
    ("wt", {"name": "x", "newline": "\n\n"}, ValueError),
    ("wb", {}, TypeError),
    ("wb+", {"name": "x"}, ValueError),
    ("rb", {"name": "x"}, ValueError),
], ids=["name_int", "name_nul", "encoding_in_binary", "encoding", "errors", "newline",
        "no_name", "mode", "name_for_reading"])
@pytest.mark.parametrize("exclusive", [False, True])
def test_a_bad_argument_touches_no_file(tmp_path, mode, arguments, error, exclusive):
    existing = tmp_path / "old.qdl"
    existing.write_bytes(OLD_TEXT)
    before = directory_listing(tmp_path)
    target = tmp_path / "new.qdl" if exclusive else existing
    if exclusive:
        mode = mode.replace("w", "x")
    with pytest.raises(error):
        quodrel.open(target, mode, **arguments)
    assert directory_listing(tmp_path) == before


class Interrupted(Exception):
    """What the with blocks below are left by."""


def write_then_fail(target, mode, data, **arguments):
    with pytest.raises(Interrupted):
        with quodrel.open(target, mode, name="in.bin", **arguments) as f:
            f.write(data if "b" in mode else data.decode("latin-1"))
            raise Interrupted


# Whole lines that end with zero bytes: a text cut after them would decode
# as complete without the line that marks it unfinished.
ENDS_AS_WHOLE = (b"A" * 55 + b"\0\0") * 400


@pytest.mark.parametrize("mode", ["wb", "wt"])
def test_an_exception_in_the_with_block_leaves_the_old_file_as_it_was(tmp_path, mode):
    path = tmp_path / "out.qdl"
    path.write_bytes(OLD_TEXT)
    path.chmod(0o640)
    before = directory_listing(tmp_path)
    write_then_fail(path, mode, ENDS_AS_WHOLE, **({"encoding": "latin-1"} if "t" in mode else {}))
    assert directory_listing(tmp_path) == before


@pytest.mark.parametrize("mode", ["wb", "xb", "xt"])
def test_an_exception_in_the_with_block_leaves_no_new_file(tmp_path, mode):
    write_then_fail(tmp_path / "new.qdl", mode, ENDS_AS_WHOLE)
    assert directory_listing(tmp_path) == {}


def test_a_writer_dropped_unclosed_leaves_the_old_file(tmp_path):
    path = tmp_path / "out.qdl"
    path.write_bytes(OLD_TEXT)
    writer = quodrel.open(path, "wb", name="x")
    writer.write(ENDS_AS_WHOLE)
    del writer
    assert directory_listing(tmp_path) == {"out.qdl": (OLD_TEXT, path.stat().st_mode)}


def test_a_callers_file_left_by_an_exception_never_decodes_as_complete():
    cut = quodrel.Encoder("in.bin").encode(ENDS_AS_WHOLE)
    quodrel.decode(cut)  # the fault this guards against: a cut text that decodes
    buffer = io.BytesIO()
    write_then_fail(buffer, "wb", ENDS_AS_WHOLE)
    assert not buffer.closed and buffer.getvalue().startswith(cut)
    with pytest.raises(quodrel.BadLineError):
        quodrel.decode(buffer.getvalue())


class FailingFile(io.RawIOBase):
    """A binary file whose writes fail after `good` bytes."""

    def __init__(self, good):
        super().__init__()
        self.taken = bytearray()
        self.good = good

    def writable(self):
        return True

    def write(self, data):
        if len(self.taken) >= self.good:
            raise OSError(28, "No space left on device")
        put = min(len(data), self.good - len(self.taken), 1000)  # short writes, too
        self.taken += bytes(data[:put])
        return put


def test_a_failed_write_leaves_a_text_that_never_decodes_and_close_says_so():
    sink = FailingFile(20_000)
    writer = quodrel.open(sink, "wb", name="in.bin")
    with pytest.raises(OSError):
        for _ in range(10):
            writer.write(ENDS_AS_WHOLE)
    with pytest.raises(ValueError):
        writer.write(b"more")
    with pytest.raises(OSError):
        writer.close()
    assert writer.closed
    with pytest.raises(quodrel.BadLineError):
        quodrel.decode(bytes(sink.taken))


def test_short_writes_of_a_raw_file_lose_nothing():
    sink = FailingFile(1 << 30)
    with quodrel.open(sink, "wb", name="in.bin") as f:
        f.write(ENDS_AS_WHOLE)
    assert bytes(sink.taken) == quodrel.encode(ENDS_AS_WHOLE, "in.bin")


def test_the_new_file_is_the_owners_alone_until_it_takes_the_name(tmp_path):
    path = tmp_path / "out.qdl"
    path.write_bytes(OLD_TEXT)
    path.chmod(0o754)
    with quodrel.open(path, "wb", name="in.bin") as f:
        f.write(ENDS_AS_WHOLE)
        f.flush()
        [fresh] = [p for p in tmp_path.iterdir() if p != path]
        assert fresh.name.startswith(".out.qdl.") and fresh.stat().st_mode & 0o777 == 0o600
        assert path.read_bytes() == OLD_TEXT
    assert directory_listing(tmp_path) == {
        "out.qdl": (quodrel.encode(ENDS_AS_WHOLE, "in.bin"), path.stat().st_mode)}
    assert path.stat().st_mode & 0o7777 == 0o754


def test_a_new_file_gets_the_mode_the_umask_leaves(tmp_path):
    mask = os.umask(0o027)
    try:
        with quodrel.open(tmp_path / "new.qdl", "xb", name="n") as f:
            f.write(b"abc")
    finally:
        os.umask(mask)
    assert (tmp_path / "new.qdl").stat().st_mode & 0o777 == 0o640


def test_a_symbolic_links_target_is_replaced_and_the_link_kept(tmp_path):
    (tmp_path / "real").mkdir()
    target = tmp_path / "real" / "out.qdl"
    target.write_bytes(OLD_TEXT)
    link = tmp_path / "link.qdl"
    link.symlink_to(os.path.join("real", "out.qdl"))
    with quodrel.open(link, "wb", name="l") as f:
        f.write(b"through the link")
    assert link.is_symlink()
    assert target.read_bytes() == quodrel.encode(b"through the link", "l")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.qdl", "real"]


def test_a_hard_linked_file_is_written_in_place_and_left_never_decoding_as_complete(tmp_path):
    path = tmp_path / "out.qdl"
    path.write_bytes(OLD_TEXT)
    os.link(path, tmp_path / "other.qdl")
    write_then_fail(path, "wb", ENDS_AS_WHOLE)
    assert os.path.samefile(path, tmp_path / "other.qdl")
    assert sorted(p.name for p in tmp_path.iterdir()) == ["other.qdl", "out.qdl"]
    left = path.read_bytes()
    assert left.startswith(quodrel.Encoder("in.bin").encode(ENDS_AS_WHOLE))
    with pytest.raises(quodrel.BadLineError):
        quodrel.decode(left)
    with quodrel.open(path, "wb", name="in.bin") as f:
        f.write(ENDS_AS_WHOLE)
    assert (tmp_path / "other.qdl").read_bytes() == quodrel.encode(ENDS_AS_WHOLE, "in.bin")


def test_a_device_is_written_where_it_stands():
    with quodrel.open(os.devnull, "wb", name="d") as f:
        f.write(b"abc")
    assert os.path.exists(os.devnull) and not os.path.isfile(os.devnull)


# ---- Non-blocking sources and sinks ----

@pytest.mark.parametrize("buffering", [0, -1], ids=["raw", "buffered"])
def test_a_non_blocking_source_with_nothing_ready_raises_instead_of_ending(buffering):
    text = quodrel.encode(os.urandom(100_003), "pipe")
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    with os.fdopen(read_end, "rb", buffering=buffering) as source, \
            os.fdopen(write_end, "wb") as sink:
        sink.write(text[:5000])
        sink.flush()
        with quodrel.open(source) as f:
            with pytest.raises(BlockingIOError):
                f.read()


def test_a_non_blocking_sink_that_takes_nothing_raises():
    class Full(io.RawIOBase):
        def writable(self):
            return True

        def write(self, data):
            return None

    writer = quodrel.open(Full(), "wb", name="full")
    with pytest.raises(BlockingIOError):
        writer.write(os.urandom(10_000))
    with pytest.raises(OSError):
        writer.close()


# ---- tell() and text modes ----

def test_tell_is_the_bytes_read_or_written(tmp_path):
    data = support.samples()["zero_runs"]
    path = tmp_path / "t.qdl"
    with quodrel.open(path, "wb", name="t") as writer:
        assert writer.tell() == 0
        writer.write(data[:1000])
        assert writer.tell() == 1000
        writer.write(data[1000:])
        assert writer.tell() == len(data)
    decoded = quodrel.decode(path.read_bytes())
    with quodrel.open(path) as reader:
        assert reader.tell() == 0
        taken = 0
        for size in (1, 7, 4096):
            taken += len(reader.read(size))
            assert reader.tell() == taken
        reader.read()
        assert reader.tell() == len(decoded)
    with pytest.raises(ValueError):
        reader.tell()


@pytest.mark.parametrize("encoding, newline", [
    ("utf-8", None), ("utf-16-le", "\r\n"), ("latin-1", ""), ("utf-8", "\n")])
def test_text_modes_are_a_text_wrapper_over_the_bytes(tmp_path, encoding, newline):
    lines = "first line\nzweite Zeile äöü\nthird\n"
    path = tmp_path / "text.qdl"
    with quodrel.open(path, "wt", name="text.txt", encoding=encoding, newline=newline) as f:
        assert isinstance(f, io.TextIOWrapper)
        f.write(lines)
    expected = io.TextIOWrapper(io.BytesIO(), encoding=encoding, newline=newline)
    expected.write(lines)
    expected.flush()
    data = expected.buffer.getvalue()
    assert quodrel.decode(path.read_bytes()) in (data, data + b"\x00")
    padded = quodrel.decode(path.read_bytes()) != data
    if not padded:
        with quodrel.open(path, "rt", encoding=encoding, newline=newline) as f:
            assert f.read() == io.TextIOWrapper(io.BytesIO(data), encoding=encoding,
                                                newline=newline).read()
