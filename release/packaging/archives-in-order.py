#!/usr/bin/env python3
"""archives-in-order.py ARCHIVE [MEMBER=FILE]...: rewrites a zip or a
.tar.gz with its members in the order of their names, each FILE added
first as MEMBER (the bill of materials beside the program, say), or put
in place of a zip's MEMBER that is there already (the exe, signed). CPack
lists the files in the order the staging folder's listing gives them,
which depends on the file system, so the same sources could give archives
that differ in that order alone.

A zip's members keep their names, dates, attributes, extra fields and
compression; a member added is dated and made as the first of them that
is a file and not a program. A tarball's members are made alike for every
builder too, as CPack leaves them as the staging folder had them: each is
dated SOURCE_DATE_EPOCH and owned by root (0:0), a folder or a program
0755 and any other file 0644, with every folder listed, the top one
included; and the gzip header holds no name and no time."""

import gzip
import io
import os
import sys
import tarfile
import zipfile


def zip_in_order(path, added):
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    # A member there already keeps its place in the archive's record, with
    # the new bytes.
    added = dict(added)
    for i, (info, _) in enumerate(members):
        if info.filename in added:
            members[i] = (info, added.pop(info.filename))
    if added:
        model = next(info for info, _ in members if not info.is_dir() and
                     not (info.external_attr >> 16) & 0o111)
        for name, data in added.items():
            info = zipfile.ZipInfo(name, model.date_time)
            info.compress_type = model.compress_type
            info.create_system = model.create_system
            info.external_attr = model.external_attr
            members.append((info, data))
    members.sort(key=lambda member: member[0].filename)
    new = path + ".new"
    with zipfile.ZipFile(new, "w") as target:
        for info, data in members:
            target.writestr(info, data)
    os.replace(new, path)


def tar_in_order(path, added, epoch):
    with tarfile.open(path, "r:gz") as source:
        members = {m.name.rstrip("/"): (m, source.extractfile(m).read() if m.isfile() else None)
                   for m in source.getmembers()}
    for name, data in added.items():
        members[name] = (tarfile.TarInfo(name), data)
        members[name][0].size = len(data)
    # Every folder that holds something, whether CPack listed it or not.
    for name in list(members):
        folder = os.path.dirname(name)
        while folder and folder not in members:
            members[folder] = (tarfile.TarInfo(folder), None)
            members[folder][0].type = tarfile.DIRTYPE
            folder = os.path.dirname(folder)
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w", format=tarfile.GNU_FORMAT) as target:
        for name in sorted(members):
            member, data = members[name]
            member.name = name
            member.mtime = epoch
            member.uid = member.gid = 0
            member.uname = member.gname = "root"
            member.mode = 0o755 if member.isdir() or member.mode & 0o111 else 0o644
            target.addfile(member, io.BytesIO(data) if data is not None else None)
    new = path + ".new"
    with open(new, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw,
                           mtime=0) as compressed:
            compressed.write(out.getvalue())
    os.replace(new, path)


def main():
    if len(sys.argv) < 2 or any("=" not in pair for pair in sys.argv[2:]):
        sys.exit(__doc__)
    name = sys.argv[1]
    added = {}
    for pair in sys.argv[2:]:
        member, file = pair.split("=", 1)
        with open(file, "rb") as f:
            added[member] = f.read()
    if name.endswith(".zip"):
        zip_in_order(name, added)
    elif name.endswith(".tar.gz"):
        tar_in_order(name, added, int(os.environ["SOURCE_DATE_EPOCH"]))
    else:
        sys.exit("archives-in-order.py: %s is neither a zip nor a .tar.gz" % name)


if __name__ == "__main__":
    main()
