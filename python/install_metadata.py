"""Writes the metadata of the package installed in SITE_DIR/quodrel, as pip
would: SITE_DIR/quodrel-VERSION.dist-info with METADATA (the name, summary
and oldest Python of pyproject.toml), INSTALLER and RECORD, so that pip
show, pip uninstall and importlib.metadata know a CMake install.

Usage: install_metadata.py SITE_DIR VERSION
"""

import base64
import hashlib
import pathlib
import re
import sys

PROJECT_FILE = pathlib.Path(__file__).resolve().parents[1] / "pyproject.toml"
FIELDS = {"Name": "name", "Summary": "description", "Requires-Python": "requires-python"}


def project_fields():
    text = PROJECT_FILE.read_text(encoding="utf-8")
    found = {}
    for field, key in FIELDS.items():
        match = re.search(rf'^{re.escape(key)} = "([^"]*)"$', text, re.MULTILINE)
        if match is None:
            sys.exit(f"install_metadata.py: no {key} in pyproject.toml")
        found[field] = match[1]
    return found


def record_line(path, site_dir):
    data = path.read_bytes()
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{path.relative_to(site_dir).as_posix()},sha256={digest},{len(data)}"


def write_metadata(site_dir, version):
    site_dir = pathlib.Path(site_dir)
    fields = project_fields()
    info = site_dir / f"{fields['Name']}-{version}.dist-info"
    info.mkdir(exist_ok=True)
    lines = ["Metadata-Version: 2.1", f"Name: {fields['Name']}", f"Version: {version}",
             f"Summary: {fields['Summary']}", f"Requires-Python: {fields['Requires-Python']}"]
    (info / "METADATA").write_text("\n".join(lines) + "\n", encoding="utf-8")
    (info / "INSTALLER").write_text("cmake\n", encoding="utf-8")
    installed = sorted(path for path in (site_dir / "quodrel").rglob("*") if path.is_file())
    installed += [info / "METADATA", info / "INSTALLER"]
    record = [record_line(path, site_dir) for path in installed]
    record.append(f"{(info / 'RECORD').relative_to(site_dir).as_posix()},,")
    (info / "RECORD").write_text("\n".join(record) + "\n", encoding="utf-8")


if __name__ == "__main__":
    write_metadata(sys.argv[1], sys.argv[2])
