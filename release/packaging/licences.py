"""The licence of each library that the release programs are linked with,
as an SPDX expression, by the Debian source package it is built from:
Debian's copyright files for glibc and GCC are not machine-readable, so
the project keeps this table. notices.py and bom.py read it; a linked
package whose source it does not cover fails the build."""

import re

# (source package, as a full match, SPDX licence expression)
TABLE = [
    # The GNU C Library.
    (r"glibc", "LGPL-2.1-or-later"),
    # GCC's runtime libraries (libgcc, libstdc++, libssp), for this
    # machine, for another processor, and for Windows.
    (r"gcc-\d+|gcc-\d+-cross|gcc-mingw-w64", "GPL-3.0-or-later WITH GCC-exception-3.1"),
    # The MinGW-w64 runtime, winpthreads and the import libraries: mostly
    # ZPL-2.1, winpthreads MIT; the rest, as Debian's copyright file of
    # mingw-w64 names them, under terms with no SPDX identifier
    # (public-domain, Lucent, David-Gay, Permissive-Sun, Keith-Marshall,
    # Cygwin, BSD-3-clause-Lockless and BSD-3-clause-MinGW-w64).
    (r"mingw-w64", "ZPL-2.1 AND MIT AND BSD-3-Clause AND BSD-2-Clause AND ISC AND "
     "LicenseRef-mingw-w64-public-domain AND LicenseRef-mingw-w64-other-permissive"),
]
# The project's own licence.
PROJECT = "MIT"


def licence_of(source):
    """The SPDX expression of the libraries of that source package, or
    None where the table does not cover it."""
    for pattern, expression in TABLE:
        if re.fullmatch(pattern, source):
            return expression
    return None
