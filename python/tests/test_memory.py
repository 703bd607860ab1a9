"""Reference counts, a million small calls that leave memory as it was, and
peak memory: the output alone is allocated, never a copy of the input."""

import mmap
import os
import subprocess
import sys

import pytest

import quodrel
import support

SMALL_CALLS = 1_000_000
WARM_UP_CALLS = 20_000
# What a million calls may add to the resident memory: far less than one
# leaked object per call would.
GROWTH_ALLOWED = 4 << 20
PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
LARGE_SIZE = 16 << 20
# What a call may hold beside its input and output at its peak.
PEAK_SLACK = 4 << 20

# Runs one call on a mapped file in a process of its own and prints how far
# it raised the peak resident memory, and the output's size.
PEAK_PROBE = """
import mmap, resource, sys
import quodrel
call = {"encode": lambda m: quodrel.encode(m, "large"), "decode": quodrel.decode}[sys.argv[2]]
with open(sys.argv[1], "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    output = call(mapped)
    after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((after - before) * 1024, len(output))
"""


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE_SIZE


def small_calls():
    """One round of each kind of small call, the failing ones included."""
    data = b"small input \x00\x00\x00 of a line"
    name = "small.bin"
    text = quodrel.encode(data, name)
    bad = b"S\r\n@D9\r\n"

    def one_shot():
        quodrel.decode(quodrel.encode(data, name))

    def streaming():
        encoder = quodrel.Encoder(name)
        encoder.encode(data)
        encoder.finish()
        decoder = quodrel.Decoder()
        decoder.decode(text)
        decoder.finish()

    def failing():
        try:
            quodrel.decode(bad)
        except quodrel.BadLineError:
            pass
        try:
            quodrel.encode(data, 7)
        except TypeError:
            pass

    return [one_shot, streaming, failing]


def test_a_million_small_calls_do_not_grow_memory():
    calls = small_calls()
    rounds = SMALL_CALLS // len(calls) // 2  # each round makes two calls or more
    for _ in range(WARM_UP_CALLS):
        for call in calls:
            call()
    before = resident_bytes()
    for _ in range(rounds):
        for call in calls:
            call()
    assert resident_bytes() - before < GROWTH_ALLOWED


def test_calls_keep_the_reference_counts_of_their_arguments():
    data = bytes(support.samples()["zero_runs"])
    name = "in." + "bin"
    byte_name = b"in." + b"bin"
    text = quodrel.encode(data, name)
    bad, _ = support.rejections()["fault_far_down"]
    held = [data, name, byte_name, text, bad]
    counts = [sys.getrefcount(item) for item in held]
    for _ in range(100):
        quodrel.encode(data, name)
        quodrel.encode(data, byte_name)
        quodrel.decode(text)
        encoder = quodrel.Encoder(byte_name)
        encoder.encode(data)
        decoder = quodrel.Decoder()
        decoder.decode(text)
        with pytest.raises(quodrel.BadLineError):
            quodrel.decode(bad)
    del encoder, decoder
    assert [sys.getrefcount(item) for item in held] == counts


def peak_growth(path, call):
    """How far `call` on the mapped file raised the peak memory, and its output's size."""
    done = subprocess.run([sys.executable, "-c", PEAK_PROBE, str(path), call],
                          capture_output=True, check=True, text=True)
    growth, output_size = done.stdout.split()
    return int(growth), int(output_size)


@pytest.mark.parametrize("call", ["encode", "decode"])
@pytest.mark.parametrize("content", ["random", "zeros"])
def test_peak_memory_is_the_input_and_the_output_without_a_copy(tmp_path, content, call):
    data = os.urandom(LARGE_SIZE) if content == "random" else bytes(LARGE_SIZE)
    path = tmp_path / "large"
    path.write_bytes(data if call == "encode" else quodrel.encode(data, "large"))
    growth, output_size = peak_growth(path, call)
    assert growth < path.stat().st_size + output_size + PEAK_SLACK


# Reads a zero-heavy text in a process of its own, through quodrel.open()
# or a Decoder fed pieces with max_length, and prints how far that raised
# the peak resident memory and the bytes decoded.
BOUNDED_PROBE = """
import resource, sys
import quodrel
PIECE = 1 << 20
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
total = 0
if sys.argv[2] == "open":
    with quodrel.open(sys.argv[1]) as f:
        while chunk := f.read(PIECE):
            total += len(chunk)
else:
    decoder = quodrel.Decoder()
    with open(sys.argv[1], "rb") as f:
        while text := f.read(PIECE):
            total += len(decoder.decode(text, max_length=PIECE))
            while not decoder.needs_input:
                total += len(decoder.decode(b"", max_length=PIECE))
    total += len(decoder.finish())
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print((after - before) * 1024, total)
"""
ZERO_HEAVY_SIZE = 1 << 30
# What reading may hold: a piece of text, a piece of bytes, the reader's
# buffers, and the allocator's slack; far below the 39 MiB one piece of
# text decodes to.
BOUNDED_PEAK = 12 << 20


@pytest.mark.parametrize("reader", ["open", "decoder"])
def test_a_zero_heavy_text_streams_in_bounded_memory(tmp_path, reader):
    path = tmp_path / "zeros.qdl"
    encoder = quodrel.Encoder("zeros")
    zeros = bytes(16 << 20)
    with open(path, "wb") as text:
        for _ in range(ZERO_HEAVY_SIZE // len(zeros)):
            text.write(encoder.encode(zeros))
        text.write(encoder.finish())
    done = subprocess.run([sys.executable, "-c", BOUNDED_PROBE, str(path), reader],
                          capture_output=True, check=True, text=True)
    growth, total = map(int, done.stdout.split())
    assert total in (ZERO_HEAVY_SIZE, ZERO_HEAVY_SIZE + 1)
    assert growth < BOUNDED_PEAK
