"""One-shot encode() and decode() against the programs, the rejection
table, the report line, the round trip as a property, version and kernel."""

import ctypes
import inspect
import os
import pathlib

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quodrel
import support

SAMPLE_NAMES = list(support.samples())
KNOWN_KERNELS = {"reference", "scalar", "ssse3", "avx2", "avx512", "neon"}

# Header names as the program is given them, in each form encode() takes.
NAMES = [
    ("plain", "in.bin"),
    ("letters_and_line_ends", "a\rb\nc.Bin"),
    ("not_utf8", os.fsdecode(b"caf\xe9.bin")),
]


def zero_heavy_bytes():
    """Bytes with zero runs of every length an item holds and past it."""
    pieces = st.one_of(st.binary(min_size=1, max_size=8),
                       st.integers(min_value=1, max_value=200).map(lambda n: bytes(n)))
    return st.lists(pieces, max_size=30).map(b"".join)


@pytest.mark.parametrize("sample", SAMPLE_NAMES)
def test_encode_writes_what_quodrel_writes(tmp_path, sample):
    data = support.samples()[sample]
    text, _ = support.quodrel_text(tmp_path, data)
    assert quodrel.encode(data, "in.bin") == text


@pytest.mark.parametrize("label, name", NAMES, ids=[label for label, _ in NAMES])
def test_header_names_as_quodrel_does(tmp_path, label, name):
    data = support.samples()["random"][:100]
    text, _ = support.quodrel_text(tmp_path, data, name)
    assert quodrel.encode(data, name) == text
    assert quodrel.encode(data, os.fsencode(name)) == text
    assert quodrel.encode(data, pathlib.PurePosixPath(name)) == text


@pytest.mark.parametrize("bad_name", [3, None, b"nul\x00byte"])
def test_a_name_that_is_no_path_is_refused(bad_name):
    with pytest.raises((TypeError, ValueError)):
        quodrel.encode(b"x", bad_name)


@pytest.mark.parametrize("sample", SAMPLE_NAMES)
def test_decode_gives_what_unquodrel_writes(tmp_path, sample):
    text, _ = support.quodrel_text(tmp_path, support.samples()[sample])
    expected, bad_line = support.unquodrel_result(tmp_path, text)
    assert bad_line == 0
    assert quodrel.decode(text) == expected


@pytest.mark.parametrize("sample", SAMPLE_NAMES)
def test_report_is_the_line_quodrel_prints(tmp_path, sample):
    data = support.samples()[sample]
    _, printed = support.quodrel_text(tmp_path, data)
    encoder = quodrel.Encoder("in.bin")
    encoder.encode(data)
    encoder.finish()
    assert quodrel.report(encoder.in_count, encoder.out_count) == printed


@pytest.mark.parametrize("counts, efficiency", [
    ((0, 6), "0.00"),
    ((1, 800), "0.13"),        # exactly half a hundredth: rounded up, not to even
    ((3, 800), "0.38"),
    ((600, 824), "72.82"),
    ((2**62, 2**60), "400.00"),
    ((3, 20000), "0.01"),      # 0.015 lies a little below the half as a double
    ((39999, 20000), "200.00"),
])
def test_report_rounds_an_exact_half_up(counts, efficiency):
    in_count, out_count = counts
    expected = f"Done, in: {in_count}, out: {out_count}, efficiency: {efficiency}%"
    assert quodrel.report(in_count, out_count) == expected


def test_report_and_bad_line_message_are_the_librarys_texts(monkeypatch):
    calls = []
    monkeypatch.setattr(quodrel, "_encode_report",
                        lambda *counts: calls.append(counts) or "the library's report")
    assert quodrel.report(3, 20000) == "the library's report"
    assert calls == [(3, 20000)]
    assert quodrel._bad_line_message(7, "d\u00e9j\u00e0 vu.qdl") == 'Bad line 7 in file "d\u00e9j\u00e0 vu.qdl"'


# (failure, path, message): python -m quodrel's messages, each the library's.
FAILURE_MESSAGES = [
    ("INPUT_OPEN_FAILED", "in.bin", 'Error opening file "in.bin"'),
    ("INPUT_READ_FAILED", "in.bin", 'Error reading file "in.bin"'),
    ("OUTPUT_OPEN_FAILED", "out.qdl", 'error opening file "out.qdl"'),
    ("OUTPUT_WRITE_FAILED", "out.qdl", 'error writing file "out.qdl"'),
    ("REPORT_WRITE_FAILED", None, "error writing report"),
    ("OUTPUT_WRITE_FAILED", "n\udcffame", 'error writing file "n\udcffame"'),
    ("INPUT_OPEN_FAILED", b"by\xfftes", 'Error opening file "by\udcfftes"'),
]


@pytest.mark.parametrize("failure, path, message", FAILURE_MESSAGES)
def test_failure_messages_name_the_path_as_typed(failure, path, message):
    assert quodrel._quodrel.failure_message(getattr(quodrel._quodrel, failure), path) == message


@pytest.mark.parametrize("failure", [0, 6, -1])
def test_an_unknown_failure_has_no_message(failure):
    with pytest.raises(ValueError):
        quodrel._quodrel.failure_message(failure, "x")


@pytest.mark.parametrize("counts", [(0, 0), (10, 3), (2**62, 2**62 + 1)])
def test_decode_report_is_the_line_unquodrel_prints(counts):
    assert quodrel._quodrel.decode_report(*counts) == f"Done, in: {counts[0]}, out: {counts[1]}"


@pytest.mark.parametrize("counts", [(-1, 6), (1, 0), (1, -6)])
def test_report_refuses_counts_no_encoder_gives(counts):
    with pytest.raises(ValueError):
        quodrel.report(*counts)


@pytest.mark.parametrize("rejection", sorted(support.rejections()))
def test_every_rejected_text_raises_the_line_unquodrel_names(tmp_path, rejection):
    text, line = support.rejections()[rejection]
    _, program_line = support.unquodrel_result(tmp_path, text)
    assert program_line == line
    with pytest.raises(quodrel.BadLineError) as raised:
        quodrel.decode(text)
    assert raised.value.line == line
    assert str(raised.value) == f"Bad line {line}"
    assert isinstance(raised.value, ValueError)


@pytest.mark.parametrize("damage", sorted(support.damaged_texts()))
def test_what_text_channels_do_is_tolerated_as_by_unquodrel(tmp_path, damage):
    text = support.damaged_texts()[damage]
    expected, bad_line = support.unquodrel_result(tmp_path, text)
    assert bad_line == 0
    assert quodrel.decode(text) == expected
    assert expected == quodrel.decode(support.damaged_texts()["none"])


def test_a_bad_line_carries_the_bytes_decoded_before_it():
    text, line = support.rejections()["fault_far_down"]
    # The bytes of the lines before the bad one (a stream decoder holds the
    # last two back: those lines alone would end as a cut text), and of the
    # text mended.
    good = quodrel.Decoder().decode(text[:text.rindex(b"\r\n", 0, len(text) - 2) + 2])
    mended = quodrel.decode(text.replace(b"?", b"~2"))  # a final run: whole
    with pytest.raises(quodrel.BadLineError) as raised:
        quodrel.decode(text)
    assert mended.startswith(raised.value.decoded)
    assert len(raised.value.decoded) >= len(good)
    assert quodrel.BadLineError("by hand").line is None


def test_decode_takes_an_ascii_str_and_refuses_others():
    text = quodrel.encode(b"ABC", "x")
    assert quodrel.decode(text.decode("ascii")) == b"ABC"
    with pytest.raises(ValueError):
        quodrel.decode("X\r\n@D93\u00e9\r\n")


@settings(max_examples=300, deadline=None)
@given(data=st.one_of(st.binary(max_size=2000), zero_heavy_bytes()))
def test_round_trip_gives_the_input_or_one_zero_byte_more(data):
    decoded = quodrel.decode(quodrel.encode(data, "x"))
    assert decoded in (data, data + b"\x00")


def test_the_extra_zero_byte_where_the_format_cannot_tell():
    assert quodrel.decode(quodrel.encode(b"A", "a")) == b"A\x00"
    assert quodrel.decode(quodrel.encode(b"ABC", "a")) == b"ABC"


def test_version_and_kernel_are_the_c_library_s():
    library = ctypes.CDLL(support.SHARED_LIBRARY)
    for function in (library.quodrel_version, library.quodrel_kernel):
        function.restype = ctypes.c_char_p
    assert quodrel.__version__ == library.quodrel_version().decode()
    assert quodrel.__version__ == support.PROJECT_VERSION
    assert quodrel.kernel() == library.quodrel_kernel().decode()
    assert quodrel.kernel() in KNOWN_KERNELS


@pytest.mark.parametrize("function, parameters", [
    (quodrel.encode, ["data", "name"]),
    (quodrel.decode, ["text"]),
    (quodrel.kernel, []),
    (quodrel.Encoder, ["name"]),
    (quodrel.Decoder, []),
    (quodrel.Encoder.encode, ["self", "data"]),
    (quodrel.Decoder.decode, ["self", "text", "max_length"]),
    (quodrel.open, ["path", "mode", "name", "encoding", "errors", "newline"]),
    (quodrel.report, ["in_count", "out_count"]),
])
def test_signatures_are_there_for_help(function, parameters):
    assert list(inspect.signature(function).parameters) == parameters
    assert function.__doc__


def test_the_namespace_shows_no_module_it_imports():
    import types

    public = [name for name in dir(quodrel) if not name.startswith("_")]
    assert [name for name in public if isinstance(getattr(quodrel, name), types.ModuleType)] == []
