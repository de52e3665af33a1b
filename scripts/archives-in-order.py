#!/usr/bin/env python3
"""archives-in-order.py ARCHIVE...: rewrites each zip or .tar.gz with its
members in the order of their names. CPack lists the files in the order
the staging folder's listing gives them, which depends on the file
system, so the same sources could give archives that differ in that order
alone.

A zip's members keep their names, dates, attributes, extra fields and
compression. A tarball's members are made alike for every builder too, as
CPack leaves them as the staging folder had them: each is dated
SOURCE_DATE_EPOCH and owned by root (0:0), a folder or a program 0755 and
any other file 0644, with every folder listed, the top one included; and
the gzip header holds no name and no time."""

import gzip
import io
import os
import sys
import tarfile
import zipfile


def zip_in_order(path):
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    members.sort(key=lambda member: member[0].filename)
    new = path + ".new"
    with zipfile.ZipFile(new, "w") as target:
        for info, data in members:
            target.writestr(info, data)
    os.replace(new, path)


def tar_in_order(path, epoch):
    with tarfile.open(path, "r:gz") as source:
        members = {m.name.rstrip("/"): (m, source.extractfile(m).read() if m.isfile() else None)
                   for m in source.getmembers()}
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


if __name__ == "__main__":
    for name in sys.argv[1:]:
        if name.endswith(".zip"):
            zip_in_order(name)
        elif name.endswith(".tar.gz"):
            tar_in_order(name, int(os.environ["SOURCE_DATE_EPOCH"]))
        else:
            sys.exit("archives-in-order.py: %s is neither a zip nor a .tar.gz" % name)
