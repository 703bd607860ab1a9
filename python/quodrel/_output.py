"""Where an output goes: a file named by a path, written as the programs
write their outputs, or a file object of the caller's.

A path's bytes go into a new file beside the one it names (the target of
a symbolic link), readable by its owner alone, which takes the path's name
only when the output is whole: an old file stays as it was until then, and
an output left unfinished never stands under the name. The new file takes
the old one's owner and permission bits. Where no new file can be made
beside it, or a rename would part a file from its other names, the file is
written where it stands, as the programs do; what a failure leaves there
is the caller's choice (see UNFINISHED_EMPTIED and UNFINISHED_MARKED).
"""

import contextlib as _contextlib
import errno as _errno
import os as _os
import stat as _stat

# What a symbolic link may lead to before the path is taken as a loop, as
# the kernel counts.
_MOST_LINK_HOPS = 40
# The bits a replaced file keeps: set-id and sticky bits with the read,
# write and execute bits.
_PERMISSION_BITS = 0o7777
# rw for everyone, narrowed by the umask: an ordinary new file.
_ORDINARY_MODE = 0o666
# A new file's name beside the target: ".NAME.quodrel-" and a unique end,
# NAME cut to leave room within a file name's 255 bytes.
_KEPT_NAME_CHARS = 200
_FRESH_MARK = ".quodrel-"
_WRITE_FLAGS = _os.O_WRONLY | getattr(_os, "O_CLOEXEC", 0) | getattr(_os, "O_BINARY", 0)
# A line of one character: a cut item, which no decoder takes as the end of
# a text. It ends a text left unfinished where the old file cannot be kept.
_UNFINISHED_LINE = b"0\r\n"
# The signals that stop a run, as they stop the programs; held while a new
# file is made, so that a handler that raises never leaves it behind.
STOPPING_SIGNAL_NAMES = ("SIGINT", "SIGTERM", "SIGHUP")

# What a file written where it stands holds when its output is not whole.
# Emptied, as the programs leave it: bytes (decoded ones too) that no
# reader could tell from a whole output never stay. Marked: the text so far
# and the line no decoder takes, as a caller's file object gets it, since
# an empty file would decode as a complete text of nothing.
UNFINISHED_EMPTIED = "emptied"
UNFINISHED_MARKED = "marked"


def stopping_signals():
    """The signals that stop a run, those this system has."""
    import signal  # only where a file is made or a run handles them
    return tuple(getattr(signal, name) for name in STOPPING_SIGNAL_NAMES
                 if hasattr(signal, name))


def _umask():
    """The process's umask, read without changing it where the system tells."""
    try:
        with open("/proc/self/status", "rb") as status:
            for line in status:
                if line.startswith(b"Umask:"):
                    return int(line.split()[1], 8)
    except (OSError, ValueError, IndexError):
        pass
    mask = _os.umask(0o022)
    _os.umask(mask)
    return mask


def _link_target(path):
    """The file `path` names once its symbolic links are followed: the one
    a rename must replace."""
    for _ in range(_MOST_LINK_HOPS):
        try:
            link = _os.readlink(path)
        except OSError:
            return path  # not a link, or nothing there: the name itself
        path = _os.path.join(_os.path.dirname(path), link)
    raise OSError(_errno.ELOOP, _os.strerror(_errno.ELOOP), path)


def _make_beside(target):
    """A new file in the directory of `target`, mode 0600, created
    exclusively: (its descriptor, its path)."""
    import tempfile  # only where a file is written: it costs the import of quodrel
    directory, name = _os.path.split(_os.fsdecode(target))
    prefix = f".{name[:_KEPT_NAME_CHARS]}{_FRESH_MARK}"
    return tempfile.mkstemp(prefix=prefix, dir=directory or _os.curdir)


def _remove(path):
    try:
        _os.unlink(path)
    except OSError:
        pass


class _SignalsHeld:
    """The stopping signals held from creation until release(): one that
    arrives meanwhile is handled at release()."""

    def __init__(self):
        import signal
        self._mask = getattr(signal, "pthread_sigmask", None)
        self._held = None
        if self._mask is not None:
            self._held = self._mask(signal.SIG_BLOCK, stopping_signals())
            self._set_mask = signal.SIG_SETMASK

    def release(self):
        if self._held is not None:
            held, self._held = self._held, None
            self._mask(self._set_mask, held)


class Output:
    """A binary file the output is written to, in whole."""

    def __init__(self, fileobj):
        self.fileobj = fileobj
        self.written = False  # some bytes went out

    def write(self, text):
        """Writes all of `text`: a short write goes on, a non-blocking file
        that takes nothing raises BlockingIOError."""
        with memoryview(text) as view:
            while view:
                put = self.fileobj.write(view)
                if put is None:
                    raise BlockingIOError(_errno.EAGAIN, "the text's file takes no bytes now")
                self.written = self.written or put > 0
                view = view[put:]

    def flush(self):
        self.fileobj.flush()

    def commit(self):
        """The output is whole: flushed, and the file left open."""
        self.fileobj.flush()

    def discard(self):
        """The text is not whole: it is ended by a line no decoder takes, so
        that it never decodes as complete."""
        if self.written:
            try:
                self.write(_UNFINISHED_LINE)
                self.fileobj.flush()
            except (OSError, ValueError):
                pass  # the failure already raised says the text is not whole


class _FileInPlace(Output):
    """A file of ours written where it stands, closed with the output. The
    descriptor stays ours, so that emptying it follows every buffered byte."""

    def __init__(self, fd, unfinished):
        super().__init__(_os.fdopen(fd, "wb", closefd=False))
        self._fd = fd
        self._unfinished = unfinished

    def commit(self):
        try:
            self.fileobj.close()
        finally:
            _os.close(self._fd)

    def discard(self):
        try:
            if self._unfinished == UNFINISHED_MARKED:
                super().discard()
            with _contextlib.suppress(OSError):
                self.fileobj.close()
            if self._unfinished == UNFINISHED_EMPTIED:
                with _contextlib.suppress(OSError):
                    _os.ftruncate(self._fd, 0)
        finally:
            _os.close(self._fd)


class _NewFileBeside(Output):
    """A new file that takes the target's name at commit(), with the mode
    the target had (or a new file's), and is removed at discard() or when
    dropped before either."""

    def __init__(self, fd, fresh, target, mode, claim=None):
        self._ended = True  # until the file is ours to remove
        try:
            super().__init__(_os.fdopen(fd, "wb"))
        except BaseException:
            _os.close(fd)
            _remove(fresh)
            raise
        self._fresh = fresh
        self._target = target
        self._mode = mode
        self._claim = claim  # the status of the empty file an "x" open made at the target
        self._ended = False

    def take_owner_of(self, status):
        """Gives the file the owner and group of `status`; OSError where
        this user cannot give a file away."""
        made = _os.fstat(self.fileobj.fileno())
        if (made.st_uid, made.st_gid) != (status.st_uid, status.st_gid):
            _os.fchown(self.fileobj.fileno(), status.st_uid, status.st_gid)

    def commit(self):
        try:
            self.fileobj.flush()
            if hasattr(_os, "fchmod"):
                _os.fchmod(self.fileobj.fileno(), self._mode)
            self.fileobj.close()
            _os.replace(self._fresh, self._target)
            self._ended = True
        except BaseException:
            self.discard()
            raise

    def discard(self):
        self._ended = True
        try:
            self.fileobj.close()
        except OSError:
            pass
        finally:
            _remove(self._fresh)
            if self._claim is not None:
                self._remove_claim()

    def __del__(self):
        # Dropped before its end, by an exception that passed it by: not whole.
        if not getattr(self, "_ended", True):
            self.discard()

    def _remove_claim(self):
        try:
            now = _os.lstat(self._target)
        except OSError:
            return
        if _os.path.samestat(now, self._claim):
            _remove(self._target)


def _made_beside(target, status, mode, claim):
    """A new file beside `target` taking the owner of `status` (none: a new
    file's), or None where none can be made."""
    try:
        fd, fresh = _make_beside(target)
    except OSError:
        return None
    output = _NewFileBeside(fd, fresh, target, mode, claim)
    if status is not None:
        try:
            output.take_owner_of(status)
        except OSError:
            # A file of another owner is not replaced: it is written in place.
            output.discard()
            return None
    return output


def _beside_or_none(target, status, mode, claim=None):
    """_made_beside() with the stopping signals held until the new file is
    owned by what removes it."""
    held = _SignalsHeld()
    output = None
    try:
        output = _made_beside(target, status, mode, claim)
        held.release()
    except BaseException:
        if output is not None:
            output.discard()
        held.release()
        raise
    return output


def _rewritten(fd, status, unfinished):
    """The existing file of `fd`, emptied: written where it stands."""
    if status.st_size > 0:
        _os.ftruncate(fd, 0)
    return _FileInPlace(fd, unfinished)


def _replacing(path, unfinished):
    """The output for "wb" at `path`."""
    # An existing file is opened first, unchanged: whether it may be
    # written (the kernel follows its links, with their protections) and
    # what it is.
    try:
        fd = _os.open(path, _WRITE_FLAGS)
    except FileNotFoundError:
        fd = None
    target = _link_target(path)
    if fd is None:
        output = _beside_or_none(target, None, _ORDINARY_MODE & ~_umask())
        if output is None:
            fd = _os.open(target, _WRITE_FLAGS | _os.O_CREAT, _ORDINARY_MODE)
            return _FileInPlace(fd, unfinished)
        return output
    try:
        status = _os.fstat(fd)
        if not _stat.S_ISREG(status.st_mode):
            return _FileInPlace(fd, unfinished)  # a device or pipe takes the output as it comes
        # A rename would part a file from its other names.
        output = None
        if status.st_nlink <= 1:
            output = _beside_or_none(target, status, status.st_mode & _PERMISSION_BITS)
        if output is None:
            return _rewritten(fd, status, unfinished)
    except BaseException:
        _os.close(fd)
        raise
    _os.close(fd)
    return output


def _creating(path, unfinished):
    """The output for "xb" at `path`: an empty file claims the name at once,
    as an exclusive open does, and the output replaces it when whole."""
    fd = _os.open(path, _WRITE_FLAGS | _os.O_CREAT | _os.O_EXCL, 0o600)
    try:
        claim = _os.fstat(fd)
        output = _beside_or_none(path, None, _ORDINARY_MODE & ~_umask(), claim)
    except BaseException:
        _os.close(fd)
        _remove(path)
        raise
    if output is None:
        if hasattr(_os, "fchmod"):
            _os.fchmod(fd, _ORDINARY_MODE & ~_umask())
        return _FileInPlace(fd, unfinished)
    _os.close(fd)
    return output


def open_output(path, exclusive, unfinished=UNFINISHED_MARKED):
    """The output at `path` ("xb" when `exclusive`); a file written where it
    stands is left `unfinished` (UNFINISHED_MARKED or UNFINISHED_EMPTIED)
    when its output is discarded."""
    return _creating(path, unfinished) if exclusive else _replacing(path, unfinished)


@_contextlib.contextmanager
def replacing(path, unfinished=UNFINISHED_EMPTIED):
    """The binary file of the output at `path`, which becomes the file
    there when the block ends without an exception; otherwise it is
    discarded. OSError from opening it is raised before the block runs,
    and from committing it at the block's end."""
    output = open_output(path, False, unfinished)
    try:
        yield output.fileobj
    except BaseException:
        output.discard()
        raise
    output.commit()
