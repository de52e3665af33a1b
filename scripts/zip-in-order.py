#!/usr/bin/env python3
"""zip-in-order.py ZIP...: rewrites each zip with its members in the order
of their names. CPack's zips list the files in the order the staging
folder's listing gives them, which depends on the file system, so the
same sources could give zips that differ in that order alone. Each
member keeps its name, date, attributes, extra fields and compression."""

import os
import sys
import zipfile


def in_order(path):
    with zipfile.ZipFile(path) as source:
        members = [(info, source.read(info)) for info in source.infolist()]
    members.sort(key=lambda member: member[0].filename)
    new = path + ".new"
    with zipfile.ZipFile(new, "w") as target:
        for info, data in members:
            target.writestr(info, data)
    os.replace(new, path)


if __name__ == "__main__":
    for name in sys.argv[1:]:
        in_order(name)
