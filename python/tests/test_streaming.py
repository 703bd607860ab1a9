"""Encoder and Decoder: pieces of any size give the one-shot text and
bytes, the counts are the programs', bad lines are raised where they are
met, and nothing is taken after the finish."""

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import quodrel
import support

PIECE_SIZES = [1, 2, 3, 76, 1000, 1 << 16]


def pieces(data, sizes):
    """`data` cut into pieces whose sizes take turns through `sizes`."""
    start = 0
    turn = 0
    while start < len(data):
        size = sizes[turn % len(sizes)]
        yield data[start:start + size]
        start += size
        turn += 1


def encode_in_pieces(data, name, sizes):
    encoder = quodrel.Encoder(name)
    text = b"".join(encoder.encode(piece) for piece in pieces(data, sizes)) + encoder.finish()
    return text, encoder


def decode_in_pieces(text, sizes):
    decoder = quodrel.Decoder()
    data = b"".join(decoder.decode(piece) for piece in pieces(text, sizes)) + decoder.finish()
    return data, decoder


@pytest.mark.parametrize("size", PIECE_SIZES)
@pytest.mark.parametrize("sample", list(support.samples()))
def test_pieces_give_the_one_shot_text_and_bytes(sample, size):
    data = support.samples()[sample]
    text, encoder = encode_in_pieces(data, "in.bin", [size])
    assert text == quodrel.encode(data, "in.bin")
    decoded, decoder = decode_in_pieces(text, [size])
    assert decoded == quodrel.decode(text)
    assert (encoder.in_count, encoder.out_count) == (len(data), len(text) - len(b"IN.BIN\r\n"))
    assert (decoder.in_count, decoder.out_count) == (len(text), len(decoded))


@pytest.mark.parametrize("sample", ["random", "zero_runs"])
def test_counts_are_what_the_programs_report(tmp_path, sample):
    data = support.samples()[sample]
    text, printed = support.quodrel_text(tmp_path, data)
    _, encoder = encode_in_pieces(data, "in.bin", [7, 1000])
    assert quodrel.report(encoder.in_count, encoder.out_count) == printed
    done = support.run_program(support.UNQUODREL, "out.qdl", "back.bin", tmp_path)
    _, decoder = decode_in_pieces(text, [5, 300])
    assert done.stdout.decode() == f"Done, in: {decoder.in_count}, out: {decoder.out_count}\n"


@settings(max_examples=200, deadline=None)
@given(data=st.binary(max_size=3000),
       sizes=st.lists(st.integers(min_value=1, max_value=500), min_size=1, max_size=6))
def test_any_pieces_round_trip(data, sizes):
    text, _ = encode_in_pieces(data, "x", sizes)
    assert text == quodrel.encode(data, "x")
    decoded, _ = decode_in_pieces(text, sizes)
    assert decoded in (data, data + b"\x00")


@pytest.mark.parametrize("size", [1, 3, 4096])
@pytest.mark.parametrize("rejection", sorted(support.rejections()))
def test_pieces_of_a_rejected_text_raise_its_line(rejection, size):
    text, line = support.rejections()[rejection]
    decoder = quodrel.Decoder()
    with pytest.raises(quodrel.BadLineError) as raised:
        for piece in pieces(text, [size]):
            decoder.decode(piece)
        decoder.finish()
    assert raised.value.line == line
    # The decoder takes nothing after a bad line: every call raises it again.
    with pytest.raises(quodrel.BadLineError) as again:
        decoder.decode(b"~2\r\n")
    assert again.value.line == line


@pytest.mark.parametrize("make, feed", [
    (lambda: quodrel.Encoder("x"), lambda coder: coder.encode(b"more")),
    (lambda: quodrel.Encoder("x"), lambda coder: coder.finish()),
    (quodrel.Decoder, lambda coder: coder.decode(b"~2\r\n")),
    (quodrel.Decoder, lambda coder: coder.finish()),
], ids=["encode", "encoder_finish", "decode", "decoder_finish"])
def test_calls_after_the_finish_raise_value_error(make, feed):
    coder = make()
    if isinstance(coder, quodrel.Decoder):
        coder.decode(b"X\r\n~2\r\n")
    coder.finish()
    with pytest.raises(ValueError):
        feed(coder)


def test_the_header_comes_with_the_first_bytes_or_the_finish():
    encoder = quodrel.Encoder("name")
    assert encoder.encode(b"") == b""
    assert encoder.finish() == b"NAME\r\n~2\r\n"
    assert encoder.out_count == len(b"~2\r\n")


# ---- max_length: bounded output, the text not decoded kept ----

def decode_bounded(text, sizes, max_length):
    """The bytes of `text` given in pieces, no call giving more than max_length."""
    decoder = quodrel.Decoder()
    out = []
    for piece in pieces(text, sizes):
        out.append(decoder.decode(piece, max_length=max_length))
        while not decoder.needs_input:
            out.append(decoder.decode(b"", max_length))
    assert max(map(len, out), default=0) <= max_length
    return b"".join(out) + decoder.finish(), decoder


@pytest.mark.parametrize("max_length", [1, 2, 79, 80, 1000, 1 << 16])
@pytest.mark.parametrize("sample", ["zero_runs", "random"])
def test_bounded_calls_give_the_one_shot_bytes(sample, max_length):
    text = quodrel.encode(support.samples()[sample], "in.bin")
    decoded, decoder = decode_bounded(text, [1000, 3, 1 << 16], max_length)
    assert decoded == quodrel.decode(text)
    assert (decoder.in_count, decoder.out_count) == (len(text), len(decoded))
    assert decoder.eof and not decoder.needs_input


@settings(max_examples=200, deadline=None)
@given(data=st.binary(max_size=3000).map(lambda b: b.replace(b"\1", bytes(200))),
       sizes=st.lists(st.integers(min_value=1, max_value=500), min_size=1, max_size=6),
       max_length=st.integers(min_value=1, max_value=700))
def test_any_bounded_calls_round_trip(data, sizes, max_length):
    text = quodrel.encode(data, "x")
    decoded, _ = decode_bounded(text, sizes, max_length)
    assert decoded == quodrel.decode(text)


def test_a_zero_heavy_text_comes_out_a_bounded_piece_at_a_time():
    text = quodrel.encode(bytes(10 << 20), "zeros")
    decoder = quodrel.Decoder()
    first = decoder.decode(text, max_length=4096)
    assert len(first) == 4096 and not decoder.needs_input
    # What is left stays with the decoder: finish() gives it all.
    assert first + decoder.finish() == quodrel.decode(text)


def test_the_text_left_is_the_decoders_own_copy():
    text = bytearray(quodrel.encode(bytes(100_000), "zeros"))
    decoder = quodrel.Decoder()
    head = decoder.decode(text, max_length=10)
    expected = quodrel.decode(bytes(text))
    text[:] = b"\xff" * len(text)  # the caller's buffer, changed after the call
    assert head + decoder.decode(b"") + decoder.finish() == expected


def test_a_bad_line_met_in_bounded_calls_is_raised_with_its_number():
    text, line = support.rejections()["fault_far_down"]
    decoder = quodrel.Decoder()
    with pytest.raises(quodrel.BadLineError) as raised:
        decoder.decode(text, max_length=100)
        while True:
            decoder.decode(b"", max_length=100)
    assert raised.value.line == line and len(raised.value.decoded) <= 100


@pytest.mark.parametrize("call", [
    lambda: quodrel.decode(text=quodrel.encode(b"abc", "k")),
    lambda: quodrel.encode(data=b"abc", name="k"),
    lambda: quodrel.Encoder(name="k").encode(data=b"abc"),
    lambda: quodrel.Decoder().decode(text=quodrel.encode(b"abc", "k"), max_length=-1),
], ids=["decode", "encode", "Encoder.encode", "Decoder.decode"])
def test_every_argument_is_taken_by_keyword_too(call):
    assert call()


@pytest.mark.parametrize("call, error", [
    (lambda: quodrel.decode(b"", text=b""), TypeError),
    (lambda: quodrel.decode(txt=b""), TypeError),
    (lambda: quodrel.encode(b""), TypeError),
    (lambda: quodrel.Decoder().decode(b"", b""), TypeError),
    (lambda: quodrel.Decoder().decode(b"", 1 << 80), OverflowError),
    (lambda: quodrel.Decoder().decode(b"", 1, 2), TypeError),
], ids=["twice", "unknown", "missing", "max_length_type", "max_length_size", "too_many"])
def test_arguments_that_do_not_fit_are_refused(call, error):
    with pytest.raises(error):
        call()
