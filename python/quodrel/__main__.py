"""python -m quodrel [-d] inputfile outputfile

Writes the text of the input file to the output file as the quodrel program
does or, with -d, the bytes of the text as unquodrel does, through this
module: the same output, messages, report line and exit status. "-" names
standard input or standard output (the messages and the report then go to
standard error); a failure leaves an existing output as it was.
"""

import contextlib
import os
import signal
import stat
import sys

import quodrel
from quodrel import _quodrel
from quodrel._output import replacing, stopping_signals

USAGE = ("usage: python -m quodrel [-d] inputfile outputfile\n"
         "With -d, the decoded file may end with one zero byte more than the original.\n")
DECODE_OPTION = "-d"
STANDARD_STREAM = "-"
EXIT_SUCCESS = 0
EXIT_FAILURE = 1
# Bytes read from the input per step.
CHUNK_SIZE = 1 << 20


class RunFailure(Exception):
    """Ends the run with its message, as the programs print theirs, naming
    the path as typed."""

    @classmethod
    def naming(cls, failure, path):
        """The run's failure of the library's kind `failure` (one of
        _quodrel's *_FAILED), with its message."""
        return cls(_quodrel.failure_message(failure, path))


class Stopped(BaseException):
    """A stopping signal arrived; the run unwinds, its new file removed."""

    def __init__(self, signal_number):
        super().__init__(signal_number)
        self.signal_number = signal_number


def stop_by(signal_number, _frame):
    raise Stopped(signal_number)


def handle_stopping_signals():
    """Each signal that stops a run unwinds it, so that its new file is
    removed, and then ends the process; one ignored when the process
    started (nohup) stays so."""
    for signal_number in stopping_signals():
        if signal.getsignal(signal_number) != signal.SIG_IGN:
            signal.signal(signal_number, stop_by)


def end_by(signal_number):
    signal.signal(signal_number, signal.SIG_DFL)
    os.kill(os.getpid(), signal_number)


def input_of(in_name, stack):
    if in_name == STANDARD_STREAM:
        return sys.stdin.buffer
    try:
        return stack.enter_context(open(in_name, "rb"))
    except OSError:
        raise RunFailure.naming(_quodrel.INPUT_OPEN_FAILED, in_name) from None


def names_standard_output(out_name):
    """Whether the output is "-" or the file standard output goes to, which
    is then written from where it stands, as the programs write it."""
    if out_name == STANDARD_STREAM:
        return True
    try:
        return os.path.samestat(os.stat(out_name), os.fstat(sys.stdout.fileno()))
    except (OSError, AttributeError, ValueError):
        return False


def output_of(out_name, source, stack):
    if names_standard_output(out_name):
        return sys.stdout.buffer
    try:
        if is_same_file(source, out_name):
            raise OSError("the output is the input")
        return stack.enter_context(replacing(out_name))
    except OSError:
        raise RunFailure.naming(_quodrel.OUTPUT_OPEN_FAILED, out_name) from None


def is_same_file(source, out_name):
    """Whether the output is the input, by any path or link: its
    conversion would replace it."""
    try:
        return os.path.samestat(os.fstat(source.fileno()), os.stat(out_name))
    except FileNotFoundError:
        return False


class InputWatch:
    """What a regular input was when opened: one that differs at the end
    in size or modification time changed while it was read, and its read
    failed, whatever its bytes made of the run. Bytes written and their
    time put back still move the change time; a name given or taken moves
    it too and changes no byte, so it counts only while the count of names
    is as it was, as the programs count it."""

    def __init__(self, source):
        self._source = source
        self._opened = self._status()
        if self._opened is not None and not stat.S_ISREG(self._opened.st_mode):
            self._opened = None  # a pipe or a device: nothing to compare

    def _status(self):
        try:
            return os.fstat(self._source.fileno())
        except (OSError, AttributeError, ValueError):
            return None

    def changed(self):
        if self._opened is None:
            return False
        now, opened = self._status(), self._opened
        if now is None or (now.st_size, now.st_mtime_ns) != (opened.st_size, opened.st_mtime_ns):
            return True
        return now.st_nlink == opened.st_nlink and now.st_ctime_ns != opened.st_ctime_ns


def copy(read, write, watch, in_name, out_name):
    """Everything `read` gives, to `write`, each failure named as the
    programs name it."""
    while True:
        try:
            chunk = read(CHUNK_SIZE)
        except quodrel.BadLineError as error:
            if watch.changed():
                raise RunFailure.naming(_quodrel.INPUT_READ_FAILED, in_name) from None
            # As the module names it for a text opened by its path.
            raise RunFailure(str(quodrel._bad_line_in_file(error, in_name))) from None
        except OSError:
            raise RunFailure.naming(_quodrel.INPUT_READ_FAILED, in_name) from None
        if not chunk:
            if watch.changed():
                raise RunFailure.naming(_quodrel.INPUT_READ_FAILED, in_name)
            return
        try:
            write(chunk)
        except OSError:
            raise RunFailure.naming(_quodrel.OUTPUT_WRITE_FAILED, out_name) from None


@contextlib.contextmanager
def output_committed(out_name):
    """The run's files, closed at the block's end, where the new file takes
    the output's name: a failure there is the output's."""
    try:
        with contextlib.ExitStack() as stack:
            yield stack
    except OSError:
        raise RunFailure.naming(_quodrel.OUTPUT_WRITE_FAILED, out_name) from None


def encode_file(in_name, out_name):
    with output_committed(out_name) as stack:
        source = input_of(in_name, stack)
        watch = InputWatch(source)
        target = output_of(out_name, source, stack)
        writer = stack.enter_context(quodrel.open(target, "wb", name=in_name))
        copy(source.read, writer.write, watch, in_name, out_name)
        try:
            writer.close()
            target.flush()
        except OSError:
            raise RunFailure.naming(_quodrel.OUTPUT_WRITE_FAILED, out_name) from None
        return quodrel.report(writer.in_count, writer.out_count) + "\n"


def decode_file(in_name, out_name):
    with output_committed(out_name) as stack:
        source = input_of(in_name, stack)
        watch = InputWatch(source)
        target = output_of(out_name, source, stack)
        reader = stack.enter_context(quodrel.open(source, "rb"))
        copy(reader.read, target.write, watch, in_name, out_name)
        try:
            target.flush()
        except OSError:
            raise RunFailure.naming(_quodrel.OUTPUT_WRITE_FAILED, out_name) from None
        return _quodrel.decode_report(reader.in_count, reader.out_count) + "\n"


def main(args):
    decoding = args[:1] == [DECODE_OPTION]
    paths = args[1:] if decoding else args
    if len(paths) != 2:
        sys.stderr.write(USAGE)
        return EXIT_FAILURE
    in_name, out_name = paths
    console = sys.stderr if names_standard_output(out_name) else sys.stdout
    handle_stopping_signals()
    try:
        report = (decode_file if decoding else encode_file)(in_name, out_name)
    except Stopped as stopped:
        end_by(stopped.signal_number)
        raise
    except RunFailure as failure:
        with contextlib.suppress(OSError):
            print_bytes(console, f"\n?{failure}\n")
        return EXIT_FAILURE
    try:
        print_bytes(console, report)
    except OSError:
        sys.stderr.write(f"\n?{_quodrel.failure_message(_quodrel.REPORT_WRITE_FAILED)}\n")
        return EXIT_FAILURE
    return EXIT_SUCCESS


def print_bytes(console, text):
    """Prints `text`, a path in it as the bytes it was typed as."""
    console.flush()
    console.buffer.write(os.fsencode(text))
    console.buffer.flush()


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
