"""A file written beside the one it replaces, as the programs write their
outputs: it takes the path's name by one rename once every byte is in it,
so that a failure, an exception or an interrupt leaves the old file as it
was. Through symbolic links the file they lead to is replaced, and the
links stay links; the file keeps its permission bits, and a new one gets
0666 less the umask; a file with other hard links is written in place.
All as the programs write their outputs."""

import contextlib
import os
import signal
import stat
import tempfile

# The new file's name: hidden, and marked as ours, as the programs name theirs.
_NEW_FILE_LEAD = "."
_NEW_FILE_MARK = ".quodrel-"
_NEW_FILE_MODE = 0o666
# The signals that stop a run, as they stop the programs.
STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _new_file_mode(target):
    try:
        return stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        umask = os.umask(0)
        os.umask(umask)
        return _NEW_FILE_MODE & ~umask


def _has_other_links(target):
    try:
        return os.stat(target).st_nlink > 1
    except FileNotFoundError:
        return False


@contextlib.contextmanager
def _written_in_place(target):
    """A file with other hard links would lose them to a rename: it is
    written where it is, and emptied when the block fails, so that it never
    holds a part."""
    with open(target, "wb") as file:
        try:
            yield file
            file.flush()
        except BaseException:
            with contextlib.suppress(OSError):
                file.truncate(0)
            raise


@contextlib.contextmanager
def replacing(path):
    """A binary file, open for writing, that becomes `path` when the block
    ends without an exception; otherwise it is removed. OSError from
    creating it is raised before the block runs."""
    target = os.path.realpath(path)
    directory, name = os.path.split(target)
    if os.path.isdir(target):
        raise IsADirectoryError(f"is a directory: {os.fsdecode(path)!r}")
    if _has_other_links(target):
        with _written_in_place(target) as file:
            yield file
        return
    mode = _new_file_mode(target)
    # A signal whose handler raises, arriving between the creation and the
    # try that removes the file, would leave it behind: held until then.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    try:
        descriptor, fresh = tempfile.mkstemp(prefix=_NEW_FILE_LEAD + name + _NEW_FILE_MARK,
                                             dir=directory)
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with os.fdopen(descriptor, "wb") as file:
            os.fchmod(file.fileno(), mode)
            yield file
        os.replace(fresh, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(fresh)
        raise
