"""Prints the directory under PREFIX from which this Python imports packages.

The user's base (~/.local) gives the user's site-packages; otherwise the
first of the interpreter's site directories for PREFIX that it has on its
path (Debian's python3 has lib/python3/dist-packages under /usr and
lib/python3.X/dist-packages under /usr/local); otherwise, for a prefix of
one's own, lib/python3.X/site-packages, which PYTHONPATH then names.
"""

import os
import site
import sys
import sysconfig


def install_dir(prefix):
    prefix = os.path.abspath(os.path.expanduser(prefix))
    if site.getuserbase() == prefix:
        return site.getusersitepackages()
    under_prefix = os.path.join(prefix, "lib") + os.sep
    searched = {os.path.abspath(entry) for entry in sys.path if entry}
    for candidate in site.getsitepackages([prefix]):
        if candidate.startswith(under_prefix) and candidate in searched:
            return candidate
    return sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})


if __name__ == "__main__":
    print(install_dir(sys.argv[1]))
