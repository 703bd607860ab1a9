"""The buffer protocol: every bytes-like object, read-only or not, mapped
files, and slices of them, in each call that takes data or text."""

import array
import mmap

import pytest

import quodrel
import support


def data_sample():
    return support.samples()["zero_runs"]


def as_mapped_file(directory, data, access):
    path = directory / "mapped"
    path.write_bytes(data)
    with open(path, "r+b") as f:
        return mmap.mmap(f.fileno(), 0, access=access)


# Each way of holding the same bytes; tmp_path for the mapped files.
HOLDERS = {
    "bytes": lambda data, tmp: data,
    "bytearray": lambda data, tmp: bytearray(data),
    "memoryview": lambda data, tmp: memoryview(data),
    "read_only_memoryview": lambda data, tmp: memoryview(bytearray(data)).toreadonly(),
    "slice_of_a_larger_buffer":
        lambda data, tmp: memoryview(b"head" + data + b"tail")[4:4 + len(data)],
    "array": lambda data, tmp: array.array("B", data),
    "mmap_read_only": lambda data, tmp: as_mapped_file(tmp, data, mmap.ACCESS_READ),
    "mmap_writable": lambda data, tmp: as_mapped_file(tmp, data, mmap.ACCESS_WRITE),
}

CALLS = {
    "encode": lambda held: quodrel.encode(held, "in.bin"),
    "Encoder.encode":
        lambda held: (lambda e: e.encode(held) + e.finish())(quodrel.Encoder("in.bin")),
}

TEXT_CALLS = {
    "decode": quodrel.decode,
    "Decoder.decode": lambda held: (lambda d: d.decode(held) + d.finish())(quodrel.Decoder()),
}


@pytest.mark.parametrize("call", list(CALLS))
@pytest.mark.parametrize("holder", list(HOLDERS))
def test_every_holder_of_the_bytes_gives_the_same_text(tmp_path, holder, call):
    data = data_sample()
    held = HOLDERS[holder](data, tmp_path)
    assert CALLS[call](held) == quodrel.encode(data, "in.bin")


@pytest.mark.parametrize("call", list(TEXT_CALLS))
@pytest.mark.parametrize("holder", list(HOLDERS))
def test_every_holder_of_the_text_gives_the_same_bytes(tmp_path, holder, call):
    text = quodrel.encode(data_sample(), "in.bin")
    held = HOLDERS[holder](text, tmp_path)
    assert TEXT_CALLS[call](held) == quodrel.decode(text)


@pytest.mark.parametrize("call", [*CALLS.values(), *TEXT_CALLS.values()])
def test_a_buffer_that_is_not_contiguous_is_refused(call):
    with pytest.raises(BufferError):
        call(memoryview(b"ABCDEF" * 10)[::2])


@pytest.mark.parametrize("call", [*CALLS.values(), *TEXT_CALLS.values()])
def test_an_object_without_the_buffer_protocol_is_refused(call):
    with pytest.raises(TypeError):
        call([1, 2, 3])


def test_a_buffer_taken_by_a_call_stays_usable(tmp_path):
    data = bytearray(data_sample())
    text = quodrel.encode(data, "in.bin")
    data.extend(b"more")  # no export is left behind
    assert quodrel.encode(data[:-4], "in.bin") == text
    mapped = as_mapped_file(tmp_path, bytes(data), mmap.ACCESS_WRITE)
    quodrel.encode(mapped, "x")
    mapped.close()
