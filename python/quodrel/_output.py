"""Where a writer's text goes: a file named by a path, written as the
programs write their outputs, or a file object of the caller's.

A path's text goes into a new file beside the one it names (the target of
a symbolic link), readable by its owner alone, which takes the path's name
only when the text is whole: an old file stays as it was until then, and a
text left unfinished never stands under the name. Where no new file can be
made beside it, or a rename would part a file from its other names, the
file is written where it stands, as the programs do.
"""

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
    """A new file in the directory of `target`, mode 0600: (its descriptor, its path)."""
    import tempfile  # only where a file is written: it costs the import of quodrel
    directory, name = _os.path.split(_os.fsdecode(target))
    prefix = f".{name[:_KEPT_NAME_CHARS]}{_FRESH_MARK}"
    return tempfile.mkstemp(prefix=prefix, dir=directory or _os.curdir)


def _remove(path):
    try:
        _os.unlink(path)
    except OSError:
        pass


class Output:
    """A binary file the text is written to, in whole."""

    def __init__(self, fileobj):
        self.fileobj = fileobj
        self.written = False  # some text went out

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
        """The text is whole: flushed, and the file left open."""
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
    """A file of ours written where it stands, closed with the text."""

    def commit(self):
        self.fileobj.close()

    def discard(self):
        try:
            super().discard()
        finally:
            self.fileobj.close()


class _NewFileBeside(Output):
    """A new file that takes the target's name at commit(), with the mode
    the target had (or a new file's), and is removed at discard()."""

    def __init__(self, fd, fresh, target, mode, claim=None):
        super().__init__(_os.fdopen(fd, "wb"))
        self._fresh = fresh
        self._target = target
        self._mode = mode
        self._claim = claim  # the status of the empty file an "x" open made at the target

    def commit(self):
        try:
            self.fileobj.flush()
            if hasattr(_os, "fchmod"):
                _os.fchmod(self.fileobj.fileno(), self._mode)
            self.fileobj.close()
            _os.replace(self._fresh, self._target)
        except BaseException:
            self.discard()
            raise

    def discard(self):
        try:
            self.fileobj.close()
        except OSError:
            pass
        finally:
            _remove(self._fresh)
            if self._claim is not None:
                self._remove_claim()

    def _remove_claim(self):
        try:
            now = _os.lstat(self._target)
        except OSError:
            return
        if _os.path.samestat(now, self._claim):
            _remove(self._target)


def _beside_or_in_place(target, status, mode, claim=None):
    """A new file beside `target` taking the attributes of `status` (none:
    a new file's), or, where none can be made, the file at `target`."""
    try:
        fd, fresh = _make_beside(target)
    except OSError:
        return None
    try:
        made = _os.fstat(fd)
        if status is not None and (made.st_uid, made.st_gid) != (status.st_uid, status.st_gid):
            _os.fchown(fd, status.st_uid, status.st_gid)
    except OSError:
        # A user cannot give a file away: a file of another owner is not replaced.
        _os.close(fd)
        _remove(fresh)
        return None
    return _NewFileBeside(fd, fresh, target, mode, claim)


def _rewritten(fd, status):
    """The existing file of `fd`, emptied: written where it stands."""
    if status.st_size > 0:
        _os.ftruncate(fd, 0)
    return _FileInPlace(_os.fdopen(fd, "wb"))


def _replacing(path):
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
        output = _beside_or_in_place(target, None, _ORDINARY_MODE & ~_umask())
        if output is None:
            fd = _os.open(target, _WRITE_FLAGS | _os.O_CREAT, _ORDINARY_MODE)
            return _FileInPlace(_os.fdopen(fd, "wb"))
        return output
    try:
        status = _os.fstat(fd)
        if not _stat.S_ISREG(status.st_mode):
            return _FileInPlace(_os.fdopen(fd, "wb"))  # a device or pipe takes the text as it comes
        # A rename would part a file from its other names.
        output = None
        if status.st_nlink <= 1:
            output = _beside_or_in_place(target, status, status.st_mode & _PERMISSION_BITS)
        if output is None:
            return _rewritten(fd, status)
    except BaseException:
        _os.close(fd)
        raise
    _os.close(fd)
    return output


def _creating(path):
    """The output for "xb" at `path`: an empty file claims the name at once,
    as an exclusive open does, and the text replaces it when whole."""
    fd = _os.open(path, _WRITE_FLAGS | _os.O_CREAT | _os.O_EXCL, 0o600)
    try:
        claim = _os.fstat(fd)
        output = _beside_or_in_place(path, None, _ORDINARY_MODE & ~_umask(), claim)
    except BaseException:
        _os.close(fd)
        _remove(path)
        raise
    if output is None:
        if hasattr(_os, "fchmod"):
            _os.fchmod(fd, _ORDINARY_MODE & ~_umask())
        return _FileInPlace(_os.fdopen(fd, "wb"))
    _os.close(fd)
    return output


def open_output(path, exclusive):
    """The output a writer's text goes to at `path` ("xb" when `exclusive`)."""
    return _creating(path) if exclusive else _replacing(path)
