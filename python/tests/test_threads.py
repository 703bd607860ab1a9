"""Threads: calls on threads of their own give the serial results, one
coder shared by threads takes their calls in turn, and the GIL is free
while the library works on a large input."""

import os
import sys
import threading
from concurrent.futures import ThreadPoolExecutor

import pytest

import quodrel

THREADS = 8
ROUNDS = 20
# Whole lines of data groups with no zeros, so that the text of such pieces
# does not depend on the order in which they come.
LINE_BYTES = 57
LINE_CHARS = 78
SHARED_PIECE = bytes(range(1, 58)) * 1000
# A body line of one zero run of two bytes, which a whole text may end with.
ZERO_RUN_LINE = b"~2\r\n"
LARGE_SIZE = 128 << 20
# Long enough that a thread waiting for the GIL would wait out every call.
LONG_SWITCH_INTERVAL = 30.0


def inputs():
    return [os.urandom(100_000 + n) + bytes(n * 100) for n in range(THREADS)]


def round_trips(data):
    text = quodrel.encode(data, "t")
    return [(quodrel.encode(data, "t"), quodrel.decode(text)) for _ in range(ROUNDS)]


def test_threads_give_the_serial_results():
    data = inputs()
    serial = [round_trips(d) for d in data]
    with ThreadPoolExecutor(THREADS) as pool:
        parallel = list(pool.map(round_trips, data))
    assert parallel == serial


@pytest.mark.parametrize("coder", ["encoder", "decoder"])
def test_one_coder_shared_by_threads_takes_their_calls_in_turn(coder):
    assert len(SHARED_PIECE) % LINE_BYTES == 0
    pieces = THREADS * ROUNDS
    whole_text = quodrel.encode(SHARED_PIECE * pieces, "s")
    if coder == "encoder":
        shared = quodrel.Encoder("s")
        piece = SHARED_PIECE
        expected = whole_text
        head = b""
    else:
        shared = quodrel.Decoder()
        # The header first, then pieces of whole body lines.
        header_end = whole_text.index(b"\r\n") + 2
        head = shared.decode(whole_text[:header_end])
        lines_per_piece = len(SHARED_PIECE) // LINE_BYTES
        piece = whole_text[header_end:header_end + lines_per_piece * LINE_CHARS]
        # Body lines of data alone end as a cut text: a last line of one
        # zero run makes the text whole.
        ending = ZERO_RUN_LINE
        expected = quodrel.decode(whole_text[:header_end] + piece * pieces + ending)
    work = getattr(shared, "encode" if coder == "encoder" else "decode")
    with ThreadPoolExecutor(THREADS) as pool:
        outputs = list(pool.map(lambda _: work(piece), range(pieces)))
    if coder == "decoder":
        outputs.append(shared.decode(ending))
    result = head + b"".join(outputs) + shared.finish()
    assert len(result) == len(expected)
    assert result == expected


@pytest.mark.parametrize("call", ["encode", "decode"])
def test_other_threads_run_while_a_large_input_is_worked_on(call):
    data = b"\xff" * LARGE_SIZE
    argument = data if call == "encode" else quodrel.encode(data, "l")

    def work():
        return quodrel.encode(argument, "l") if call == "encode" else quodrel.decode(argument)

    started = threading.Event()
    marks = []
    seen = []

    def worker():
        started.set()
        work()
        seen.append(len(marks))

    interval = sys.getswitchinterval()
    sys.setswitchinterval(LONG_SWITCH_INTERVAL)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait()
        # Runs only once the worker lets go of the GIL: during the call if
        # it is released there, after the worker has looked otherwise.
        marks.append(1)
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen == [1]
