"""A file written beside the one it replaces, as the programs write their
outputs: it takes the path's name by one rename once every byte is in it,
so that a failure, an exception or an interrupt leaves the old file as it
was. Through symbolic links the file they lead to is replaced, and the
links stay links; the file keeps its permission bits, and a new one gets
0666 less the umask; a file with other hard links is written in place.
All as the programs write their outputs."""

import contextlib
import os
import secrets
import signal
import stat

# The new file's name: hidden, and marked as ours, as the programs name
# theirs; names tried before creating gives up (each is taken only by a
# file already there).
_NEW_FILE_LEAD = "."
_NEW_FILE_MARK = ".quodrel-"
_UNIQUE_BYTES = 4
_MOST_NAME_TRIES = 100
# Less the umask, as the kernel applies it; an existing output's bits are
# given to it after.
_NEW_FILE_MODE = 0o666
_NEW_FILE_FLAGS = os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC
# The signals that stop a run, as they stop the programs.
STOPPING_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


def _mode_of(target):
    """The permission bits of `target`, or None where there is none yet."""
    try:
        return stat.S_IMODE(os.stat(target).st_mode)
    except FileNotFoundError:
        return None


def _create_beside(directory, name):
    """The descriptor and path of a new file of ours in `directory`,
    created exclusively, so that it never takes the place of another."""
    for _ in range(_MOST_NAME_TRIES):
        fresh = os.path.join(directory, _NEW_FILE_LEAD + name + _NEW_FILE_MARK
                             + secrets.token_hex(_UNIQUE_BYTES))
        try:
            return os.open(fresh, _NEW_FILE_FLAGS, _NEW_FILE_MODE), fresh
        except FileExistsError:
            continue
    raise FileExistsError(f"no new file could be created beside {name!r}")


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
    mode = _mode_of(target)
    # A signal whose handler raises, arriving between the creation and the
    # try that removes the file, would leave it behind: held until then.
    held = signal.pthread_sigmask(signal.SIG_BLOCK, STOPPING_SIGNALS)
    try:
        descriptor, fresh = _create_beside(directory, name)
    except BaseException:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        raise
    try:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)
        with os.fdopen(descriptor, "wb") as file:
            if mode is not None:
                os.fchmod(file.fileno(), mode)
            yield file
        os.replace(fresh, target)
    except BaseException:
        with contextlib.suppress(FileNotFoundError):
            os.unlink(fresh)
        raise
