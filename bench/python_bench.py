#!/usr/bin/env python3
"""Times the Python module against the C library's one-shot calls and the
standard library's base64, side by side in one run.

    python3 bench/python_bench.py [--build DIR] [--size-mib N] [--rounds N]

Run it with the Python the module was built for (configure says which).
Inputs: SIZE_MIB of random bytes, the same of real binaries (files of
/usr/lib and /usr/bin concatenated in name order), and 1 KiB of random
bytes in a loop. Peers: quodrel_encode / quodrel_decode through ctypes
from the shared library of the same build, each call with an output buffer
from malloc as a C program would give it, and with one buffer kept from
call to call (pages already there); base64.b64encode / b64decode. The
ratios are quodrel's time over the peer's.
Every round times each contender once on each input, on all processors
and pinned to processors 2 and 3 (as taskset -c 2,3 does), in turn; the
table gives the median of the rounds (after one more that warms up) and
the ratios of medians. A second table times the random bytes cut in four
pieces, encoded one after the other and on four threads, which the GIL,
released during the work, lets run at once.
"""

import argparse
import base64
import ctypes
import ctypes.util
import os
import pathlib
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

MIB = 1 << 20
SMALL_SIZE = 1024
SMALL_CALLS = 20_000
PINNED_CPUS = {2, 3}
THREADS = 4
BINARY_DIRS = ("/usr/lib", "/usr/bin")
NAME = b"bench.bin"


def real_binaries(size):
    """`size` bytes of the regular files under BINARY_DIRS, in name order."""
    chunks = []
    total = 0
    for top in BINARY_DIRS:
        for root, dirs, files in os.walk(top):
            dirs.sort()
            for file_name in sorted(files):
                path = os.path.join(root, file_name)
                if os.path.islink(path) or not os.path.isfile(path):
                    continue
                try:
                    data = pathlib.Path(path).read_bytes()
                except OSError:
                    continue
                chunks.append(data[:size - total])
                total += len(chunks[-1])
                if total >= size:
                    return b"".join(chunks)
    return b"".join(chunks)


class CLibrary:
    """The library's one-shot calls through ctypes, as a C program makes them."""

    def __init__(self, path):
        self.lib = ctypes.CDLL(str(path))
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"))
        self.libc.malloc.restype = ctypes.c_void_p
        self.libc.malloc.argtypes = [ctypes.c_size_t]
        self.libc.free.argtypes = [ctypes.c_void_p]
        size_t = ctypes.c_size_t
        self.lib.quodrel_encode_bound.restype = size_t
        self.lib.quodrel_encode_bound.argtypes = [size_t, size_t]
        self.lib.quodrel_encode.restype = size_t
        self.lib.quodrel_encode.argtypes = [ctypes.c_char_p, size_t, ctypes.c_char_p, size_t,
                                            ctypes.c_void_p]
        self.lib.quodrel_decode_bound.restype = size_t
        self.lib.quodrel_decode_bound.argtypes = [size_t]
        self.lib.quodrel_decode.restype = ctypes.c_int64
        self.lib.quodrel_decode.argtypes = [ctypes.c_char_p, size_t, ctypes.c_void_p,
                                            ctypes.POINTER(size_t)]

        self.kept = {}  # size -> an output buffer kept from call to call

    def room(self, size, fresh):
        if fresh:
            return self.libc.malloc(size)
        if size not in self.kept:
            self.kept[size] = ctypes.create_string_buffer(size)
        return ctypes.addressof(self.kept[size])

    def encode(self, data, fresh=True):
        out = self.room(self.lib.quodrel_encode_bound(len(NAME), len(data)), fresh)
        written = self.lib.quodrel_encode(NAME, len(NAME), data, len(data), out)
        if fresh:
            self.libc.free(out)
        return written

    def decode(self, text, fresh=True):
        out = self.room(self.lib.quodrel_decode_bound(len(text)), fresh)
        written = ctypes.c_size_t()
        bad_line = self.lib.quodrel_decode(text, len(text), out, ctypes.byref(written))
        if fresh:
            self.libc.free(out)
        assert bad_line == 0
        return written.value


def contenders(quodrel, library):
    """name -> (encode, decode) of each contender, taking the input and its text."""
    return {
        "quodrel": (lambda data: quodrel.encode(data, NAME), quodrel.decode),
        "C library": (library.encode, library.decode),
        "C, buffer kept": (lambda data: library.encode(data, fresh=False),
                           lambda text: library.decode(text, fresh=False)),
        "base64": (base64.b64encode, base64.b64decode),
    }


def timed(call, argument, repeat):
    start = time.perf_counter()
    for _ in range(repeat):
        call(argument)
    return (time.perf_counter() - start) / repeat


def placements():
    """The processor sets timed on: all, and two of them as taskset -c 2,3 gives."""
    all_cpus = os.sched_getaffinity(0)
    return {"all": all_cpus, "2 cpus": PINNED_CPUS & all_cpus or all_cpus}


def timed_in_threads(call, pieces, pool):
    """Seconds for `call` on every piece: one after the other, or on the pool's threads."""
    start = time.perf_counter()
    if pool is None:
        for piece in pieces:
            call(piece)
    else:
        list(pool.map(call, pieces))
    return time.perf_counter() - start


def measure_threads(quodrel, data, rounds):
    """{(cpus, threads): [seconds to encode THREADS pieces of data, ...]}, and a piece's size."""
    cpu_sets = placements()
    size = len(data) // THREADS
    pieces = [data[n * size:(n + 1) * size] for n in range(THREADS)]

    def encode(piece):
        return quodrel.encode(piece, NAME)

    times = {}
    with ThreadPoolExecutor(THREADS) as pool:
        for _ in range(rounds):
            for cpus, cpu_set in cpu_sets.items():
                os.sched_setaffinity(0, cpu_set)
                for threads, runner in ((1, None), (THREADS, pool)):
                    seconds = timed_in_threads(encode, pieces, runner)
                    times.setdefault((cpus, threads), []).append(seconds)
    os.sched_setaffinity(0, cpu_sets["all"])
    return times, size


def print_threads(times, size):
    print()
    print(f"| processors | {THREADS} pieces of {size // MIB} MiB encoded | one thread | "
          f"{THREADS} threads | speedup |")
    print("|---|---|---|---|---|")
    for cpus in ("all", "2 cpus"):
        one = statistics.median(times[cpus, 1])
        many = statistics.median(times[cpus, THREADS])
        print(f"| {cpus} | random | {one * 1e3:.1f} ms | {many * 1e3:.1f} ms | {one / many:.2f} |")


def measure(quodrel, library, inputs, rounds):
    """{(cpus, input, operation, contender): [seconds per call, ...]}."""
    cpu_sets = placements()
    coders = contenders(quodrel, library)
    texts = {
        (input_name, coder): coders[coder][0](data)
        for input_name, (data, _) in inputs.items() for coder in ("quodrel", "base64")
    }
    times = {}
    # The first round warms up and is not counted.
    for round_number in range(rounds + 1):
        if round_number == 1:
            times = {}
        for cpus, cpu_set in cpu_sets.items():
            os.sched_setaffinity(0, cpu_set)
            for input_name, (data, repeat) in inputs.items():
                for coder, (encode, decode) in coders.items():
                    text = texts[input_name, "base64" if coder == "base64" else "quodrel"]
                    if repeat > 1 and coder.startswith("C"):
                        continue  # a ctypes call costs more than the work on 1 KiB
                    times.setdefault((cpus, input_name, "encode", coder), []).append(
                        timed(encode, data, repeat))
                    times.setdefault((cpus, input_name, "decode", coder), []).append(
                        timed(decode, text, repeat))
    os.sched_setaffinity(0, cpu_sets["all"])
    return times


PEERS = ("C library", "C, buffer kept", "base64")


def print_table(times, inputs):
    peer_columns = " | ".join(f"{peer} | ratio" for peer in PEERS)
    print(f"| processors | input | call | quodrel | {peer_columns} |")
    print("|---|---|---|---|" + "---|---|" * len(PEERS))
    for cpus in ("all", "2 cpus"):
        for input_name, (data, _) in inputs.items():
            for operation in ("encode", "decode"):
                def median(coder):
                    samples = times.get((cpus, input_name, operation, coder))
                    return statistics.median(samples) if samples else None

                mine = median("quodrel")
                cells = [f"{len(data) / mine / 1e6:,.0f} MB/s"]
                for peer in PEERS:
                    theirs = median(peer)
                    if theirs is None:
                        cells += ["", ""]
                    else:
                        cells += [f"{len(data) / theirs / 1e6:,.0f} MB/s", f"{mine / theirs:.2f}"]
                print(f"| {cpus} | {input_name} | {operation} | " + " | ".join(cells) + " |")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default="build", type=pathlib.Path)
    parser.add_argument("--size-mib", default=64, type=int)
    parser.add_argument("--rounds", default=7, type=int)
    args = parser.parse_args()
    sys.path.insert(0, str(args.build / "python"))
    import quodrel

    library = CLibrary(args.build / "lib" / "libquodrel.so")
    size = args.size_mib * MIB
    inputs = {
        f"{args.size_mib} MiB random": (os.urandom(size), 1),
        f"{args.size_mib} MiB binaries": (real_binaries(size), 1),
        "1 KiB random": (os.urandom(SMALL_SIZE), SMALL_CALLS),
    }
    print(f"quodrel {quodrel.__version__}, kernel {quodrel.kernel()}, "
          f"Python {sys.version.split()[0]}, {args.rounds} rounds, medians")
    print_table(measure(quodrel, library, inputs, args.rounds), inputs)
    random_input = next(iter(inputs.values()))[0]
    print_threads(*measure_threads(quodrel, random_input, args.rounds))


if __name__ == "__main__":
    main()
