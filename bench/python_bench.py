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
the ratios of medians. A second table gives CALLS calls in a row of each
large input, each on memory fresh from the system: their median, 90th
percentile and worst, for the stalls a median hides. A third times 2 and 4
threads each encoding the random bytes against as many calls in a row.

    python3 bench/python_bench.py [--calls N] [--only speed|calls|threads]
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
THREAD_COUNTS = (2, 4)
SERIES_CALLS = 60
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
    """{(cpus, threads): ([seconds for that many whole calls in a row, ...],
    [seconds for them on as many threads, ...])}: each thread encodes all of
    `data`, as another thread's call of the same size would."""
    cpu_sets = placements()

    def encode(piece):
        quodrel.encode(piece, NAME)  # the text dropped: the next call gets fresh memory

    times = {}
    for threads in THREAD_COUNTS:
        pieces = [data] * threads
        with ThreadPoolExecutor(threads) as pool:
            for _ in range(rounds):
                for cpus, cpu_set in cpu_sets.items():
                    os.sched_setaffinity(0, cpu_set)
                    in_a_row, at_once = times.setdefault((cpus, threads), ([], []))
                    in_a_row.append(timed_in_threads(encode, pieces, None))
                    at_once.append(timed_in_threads(encode, pieces, pool))
    os.sched_setaffinity(0, cpu_sets["all"])
    return times


def print_threads(times, size):
    print()
    print(f"| processors | threads, each encoding {size // MIB} MiB of random bytes | "
          "calls in a row | on threads | threads' time over the calls' |")
    print("|---|---|---|---|---|")
    for (cpus, threads), (in_a_row, at_once) in sorted(times.items()):
        serial = statistics.median(in_a_row)
        parallel = statistics.median(at_once)
        print(f"| {cpus} | {threads} | {serial * 1e3:.1f} ms | {parallel * 1e3:.1f} ms | "
              f"{parallel / serial:.2f} |")


def measure_call_series(quodrel, inputs, calls):
    """{(input, operation): [seconds of each call]}: `calls` calls in a row of
    each large input, every output dropped before the next, so that each
    call writes into memory fresh from the system: the worst of them shows
    the stalls that a median hides."""
    series = {}
    for input_name, (data, repeat) in inputs.items():
        if repeat > 1:
            continue
        text = quodrel.encode(data, NAME)
        for operation, call, argument in (("encode", lambda d: quodrel.encode(d, NAME), data),
                                          ("decode", quodrel.decode, text)):
            seconds = series.setdefault((input_name, operation), [])
            for _ in range(calls):
                start = time.perf_counter()
                call(argument)
                seconds.append(time.perf_counter() - start)
    return series


def print_call_series(series, calls):
    print()
    print(f"| input | call | median of {calls} calls | 90th percentile | worst | "
          "worst over median |")
    print("|---|---|---|---|---|---|")
    for (input_name, operation), seconds in series.items():
        median = statistics.median(seconds)
        tenth = statistics.quantiles(seconds, n=10)[-1]
        print(f"| {input_name} | {operation} | {median * 1e3:.1f} ms | {tenth * 1e3:.1f} ms | "
              f"{max(seconds) * 1e3:.1f} ms | {max(seconds) / median:.1f} |")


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
    parser.add_argument("--calls", default=SERIES_CALLS, type=int,
                        help="calls in a row of each large input, for the worst call")
    parser.add_argument("--only", choices=("speed", "calls", "threads"),
                        help="run one of the three measurements alone")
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
    if args.only in (None, "speed"):
        print_table(measure(quodrel, library, inputs, args.rounds), inputs)
    if args.only in (None, "calls"):
        print_call_series(measure_call_series(quodrel, inputs, args.calls), args.calls)
    if args.only in (None, "threads"):
        random_input = next(iter(inputs.values()))[0]
        print_threads(measure_threads(quodrel, random_input, args.rounds), len(random_input))


if __name__ == "__main__":
    main()
