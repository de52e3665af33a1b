#!/usr/bin/env python3
"""What the Authenticode signatures of the Windows files need beyond
osslsigncode, which signs them:

    authenticode.py signature FILE SIG
        writes the signature of the signed FILE (an exe or an MSI) to SIG
        in the one form the release publishes: the PKCS#7 SignedData, DER,
        alone (osslsigncode 2.9 extracts an exe's so; 2.5 wraps it in the
        exe's WIN_CERTIFICATE, which is taken off here)
    authenticode.py attach-exe EXE SIG OUT
        writes OUT, the unsigned EXE with the signature SIG attached where
        signing put it: the file padded to 8 bytes, the WIN_CERTIFICATE
        after it, the security directory pointing at that, and the PE
        checksum made again, byte for byte as osslsigncode signs it; a
        SIG whose digest is not the Authenticode digest of EXE is refused
        in one line, and OUT is not written
    authenticode.py check-certificate CERT
        checks that the first certificate of the PEM file CERT is for
        code signing (its extended key usage; OpenSSL 3.0 has no
        code-signing purpose to check) and valid now; where it is not,
        says why in one line; else prints its subject's common name
"""

import datetime
import hashlib
import os
import re
import struct
import subprocess
import sys

# The DigestInfo of a SHA-256 digest, as SpcIndirectDataContent holds the
# file's: the algorithm's identifier, then the 32 bytes.
SHA256_DIGEST_INFO = bytes.fromhex("0609608648016503040201050004" "20")
# IMAGE_DIRECTORY_ENTRY_SECURITY, the fifth data directory.
SECURITY = 4
WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA = 0x0200, 0x0002


def fail(message):
    sys.exit("authenticode.py: " + message)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, data):
    """Writes `data` to `path` whole or not at all."""
    with open(path + ".part", "wb") as f:
        f.write(data)
    os.replace(path + ".part", path)


def pe_layout(data):
    """(offset of the checksum, offset of the security directory entry)
    of a PE file."""
    if data[:2] != b"MZ":
        fail("not a PE file")
    header = struct.unpack_from("<I", data, 0x3C)[0]
    if data[header:header + 4] != b"PE\0\0":
        fail("not a PE file")
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    directories = optional + (96 if magic == 0x10B else 112)
    return optional + 64, directories + 8 * SECURITY


def exe_digest(data):
    """The Authenticode SHA-256 digest of a PE file: everything but its
    checksum, its security directory entry and its certificate table."""
    checksum, security = pe_layout(data)
    table, _ = struct.unpack_from("<II", data, security)
    end = table or len(data)
    digest = hashlib.sha256()
    digest.update(data[:checksum])
    digest.update(data[checksum + 4:security])
    digest.update(data[security + 8:end])
    digest.update(b"\0" * ((-end) % 8) if not table else b"")
    return digest.digest()


def signed_digest(signature):
    """The file digest a signature signs, from its SpcIndirectDataContent."""
    at = signature.find(SHA256_DIGEST_INFO)
    if at < 0:
        fail("the signature holds no SHA-256 digest of a file")
    return signature[at + len(SHA256_DIGEST_INFO):at + len(SHA256_DIGEST_INFO) + 32]


def der_length(data):
    """The length of the DER value at the start of `data`, header included."""
    if data[0] != 0x30:
        fail("the signature is not a DER SEQUENCE")
    first = data[1]
    if first < 0x80:
        return 2 + first
    count = first & 0x7F
    return 2 + count + int.from_bytes(data[2:2 + count], "big")


def pe_checksum(data, checksum):
    """The PE checksum of `data`, its own field taken as zero."""
    data = data[:checksum] + b"\0\0\0\0" + data[checksum + 4:]
    data += b"\0" * ((-len(data)) % 4)
    total = 0
    for (word,) in struct.iter_unpack("<I", data):
        total = (total & 0xFFFFFFFF) + word + (total >> 32)
    total = (total & 0xFFFF) + (total >> 16)
    total = (total & 0xFFFF) + (total >> 16)
    return ((total & 0xFFFF) + len(data)) & 0xFFFFFFFF


def signature(path, out):
    data = read(path)
    if data[:2] == b"MZ":
        _, security = pe_layout(data)
        table, size = struct.unpack_from("<II", data, security)
        if not table:
            fail("%s is not signed" % path)
        data = data[table + 8:table + size]
    else:
        done = subprocess.run(["osslsigncode", "extract-signature", "-in", path, "-out",
                               out + ".raw"], capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(out + ".raw"):
            fail("%s: its signature cannot be read: %s" % (path, done.stdout.strip()))
        data = read(out + ".raw")
        os.remove(out + ".raw")
        if data[:1] != b"\x30":  # 2.5's WIN_CERTIFICATE header, where one is there
            data = data[8:]
    write(out, data[:der_length(data)])


def attach_exe(exe, sig, out):
    data, signed = bytearray(read(exe)), read(sig)
    checksum, security = pe_layout(data)
    if struct.unpack_from("<II", data, security)[0]:
        fail("%s is signed already" % exe)
    if signed_digest(signed) != exe_digest(bytes(data)):
        fail("%s is not a signature of %s: its digest is another file's" % (sig, exe))
    data += b"\0" * ((-len(data)) % 8)
    length = 8 + len(signed)
    length += (-length) % 8
    table = struct.pack("<IHH", length, WIN_CERT_REVISION_2_0, WIN_CERT_TYPE_PKCS_SIGNED_DATA)
    table += signed + b"\0" * (length - 8 - len(signed))
    struct.pack_into("<II", data, security, len(data), length)
    data += table
    struct.pack_into("<I", data, checksum, pe_checksum(bytes(data), checksum))
    write(out, bytes(data))


def check_certificate(cert):
    if not os.path.exists(cert):
        fail("%s: no such file" % cert)
    text = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-text", "-startdate",
                           "-enddate"], capture_output=True, text=True)
    if text.returncode != 0:
        fail("%s: not a PEM certificate" % cert)
    usage = re.search(r"X509v3 Extended Key Usage:.*\n\s*(.*)", text.stdout)
    if not usage or "Code Signing" not in usage.group(1):
        fail("%s: the certificate is not for code signing (its extended key usage is %s)" % (
            cert, usage.group(1).strip() if usage else "not given"))
    dates = {k: datetime.datetime.strptime(" ".join(v.split()), "%b %d %H:%M:%S %Y GMT").replace(
        tzinfo=datetime.timezone.utc) for k, v in re.findall(r"^not(Before|After)=(.*)$",
                                                              text.stdout, re.M)}
    now = datetime.datetime.now(datetime.timezone.utc)
    if now < dates["Before"]:
        fail("%s: the certificate is not valid yet (from %s)" % (cert, dates["Before"]))
    if now > dates["After"]:
        fail("%s: the certificate has expired (on %s)" % (cert, dates["After"]))
    subject = subprocess.run(["openssl", "x509", "-in", cert, "-noout", "-subject", "-nameopt",
                              "multiline,utf8"], capture_output=True, text=True).stdout
    name = re.search(r"commonName\s*=\s*(.*)", subject)
    print(name.group(1).strip() if name else "")


def main():
    args = sys.argv[1:]
    if args[:1] == ["signature"] and len(args) == 3:
        signature(*args[1:])
    elif args[:1] == ["attach-exe"] and len(args) == 4:
        attach_exe(*args[1:])
    elif args[:1] == ["check-certificate"] and len(args) == 2:
        check_certificate(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
