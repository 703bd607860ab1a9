"""quodrel.open(): the file objects against the programs' files."""

import io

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
