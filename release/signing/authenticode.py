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
    authenticode.py fits FILE SIG
        checks that the signature SIG is of FILE, an exe or an MSI signed
        with it, by digest: the digest SIG signs is the one osslsigncode
        computes of FILE, whatever chain SIG carries; where it is not,
        says so in one line
    authenticode.py check-certificate CERT
        checks the PEM file CERT as a CA delivers it, the code-signing
        certificate first, then its intermediates, the root left out or
        not: each one after the first is the issuer of the one before it
        (where not, the chain is out of order, and the line says so, and
        which one is the code-signing certificate), the first is for code
        signing (its extended key usage; OpenSSL 3.0 has no code-signing
        purpose to check) and valid now, each one after it signed the one
        before it, and the last is an authority's (an intermediate, or a
        root), or one whose issuer this machine's store holds; where not,
        says why in one line; else prints the first one's subject's common
        name
    authenticode.py ask-tsa URL
        asks the RFC 3161 time-stamping authority at URL for a time stamp
        of a scrap, and checks that it grants one; where not, says so in
        one line
"""

import datetime
import hashlib
import os
import re
import struct
import subprocess
import sys
import tempfile
import urllib.error
import urllib.request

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


def openssl(*args, data=None):
    """(exit status, output) of openssl with those arguments."""
    done = subprocess.run(["openssl"] + list(args), input=data, capture_output=True)
    return done.returncode, done.stdout.decode("utf-8", "replace")


def certificates(cert):
    """The PEM blocks of the certificates in the file CERT, in order."""
    text = read(cert).decode("ascii", "replace")
    return re.findall(r"-----BEGIN CERTIFICATE-----.*?-----END CERTIFICATE-----\n?", text, re.S)


def name(pem, which):
    """The subject or issuer of a PEM certificate, one line, RFC 2253."""
    _, said = openssl("x509", "-noout", "-" + which, "-nameopt", "RFC2253,-esc_msb",
                      data=pem.encode())
    return said.strip().partition("=")[2]


def is_authority(pem):
    _, said = openssl("x509", "-noout", "-ext", "basicConstraints", data=pem.encode())
    return "CA:TRUE" in said


def in_store(issuer):
    """Whether this machine's store of authorities holds one named so."""
    store = "/etc/ssl/certs/ca-certificates.crt"
    if not os.path.exists(store):
        return False
    return any(name(pem, "subject") == issuer for pem in certificates(store))


def check_order(cert, chain):
    """Each certificate after the first the issuer of the one before it;
    where not, says which is out of order, and which one is the
    code-signing certificate where it is not first."""
    for at in range(1, len(chain)):
        if name(chain[at - 1], "issuer") != name(chain[at], "subject"):
            leaves = [n for n, pem in enumerate(chain) if not is_authority(pem)]
            if leaves and leaves[0]:
                fail("%s: its certificates are out of order: the code-signing certificate "
                     "(%s) is certificate %d: give it first, then its intermediates in order" % (
                         cert, name(chain[leaves[0]], "subject"), leaves[0] + 1))
            fail("%s: its certificates are out of order: certificate %d (%s) is not the "
                 "issuer of the one before it (issued by %s): give the code-signing "
                 "certificate first, then its intermediates in order" % (
                     cert, at + 1, name(chain[at], "subject"), name(chain[at - 1], "issuer")))


def check_chain(cert, chain):
    """The chain after the first certificate, checked as check-certificate
    says (its order checked before)."""
    top = chain[-1]
    issuer = name(top, "issuer")
    if issuer != name(top, "subject") and not is_authority(top) and not in_store(issuer):
        fail("%s: the chain lacks the certificate of %s, which issued %s: give the "
             "code-signing certificate with its intermediates (PEM, the code-signing one "
             "first; the root may be left out)" % (cert, issuer, name(top, "subject")))
    if len(chain) > 1:
        # Each signature of the chain, the top certificate taken as trusted
        # whatever it is: what the chain says of itself, no more.
        with tempfile.TemporaryDirectory() as scratch:
            paths = []
            for at, pem in enumerate(chain):
                paths.append(os.path.join(scratch, "%d.pem" % at))
                with open(paths[-1], "w") as f:
                    f.write(pem)
            untrusted = []
            if len(chain) > 2:
                untrusted = ["-untrusted", os.path.join(scratch, "untrusted.pem")]
                with open(untrusted[1], "w") as f:
                    f.write("".join(chain[1:-1]))
            status, said = openssl("verify", "-partial_chain", "-CAfile", paths[-1],
                                   *untrusted, paths[0])
        if status != 0:
            fail("%s: its chain does not hold together: %s" % (
                cert, said.strip().splitlines()[-1] if said.strip() else "openssl verify failed"))


def check_certificate(cert):
    if not os.path.exists(cert):
        fail("%s: no such file" % cert)
    chain = certificates(cert)
    text = subprocess.run(["openssl", "x509", "-noout", "-text", "-startdate", "-enddate"],
                          input=chain[0] if chain else "", capture_output=True, text=True)
    if not chain or text.returncode != 0:
        fail("%s: not a PEM certificate" % cert)
    check_order(cert, chain)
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
    check_chain(cert, chain)
    subject = subprocess.run(["openssl", "x509", "-noout", "-subject", "-nameopt",
                              "multiline,utf8"], input=chain[0], capture_output=True,
                             text=True).stdout
    common = re.search(r"commonName\s*=\s*(.*)", subject)
    print(common.group(1).strip() if common else "")


def fits(path, sig):
    """Fails unless the signature in the file `sig` signs the digest of
    `path`: an exe's as Authenticode takes it, an MSI's as osslsigncode
    computes it."""
    data = read(path)
    if data[:2] == b"MZ":
        digest = exe_digest(data)
    else:
        done = subprocess.run(["osslsigncode", "verify", "-in", path], capture_output=True,
                              text=True)
        calculated = re.findall(r"Calculated DigitalSignature\s*:\s*([0-9A-Fa-f]+)",
                                done.stdout)
        if not calculated:
            fail("%s: osslsigncode computes no digest of it: %s" % (
                path, " ".join((done.stdout + done.stderr).strip().splitlines()[-1:])))
        digest = bytes.fromhex(calculated[0])
    if digest != signed_digest(read(sig)):
        fail("%s is not a signature of %s: its digest is another file's" % (sig, path))


def ask_tsa(url):
    with tempfile.TemporaryDirectory() as scratch:
        scrap, query = os.path.join(scratch, "scrap"), os.path.join(scratch, "query")
        with open(scrap, "w") as f:
            f.write("scrap\n")
        status, said = openssl("ts", "-query", "-data", scrap, "-sha256", "-cert", "-out", query)
        if status != 0:
            fail("openssl could not make a time-stamp query: " + said.strip())
        request = urllib.request.Request(url, data=read(query), headers={
            "Content-Type": "application/timestamp-query"})
        try:
            with urllib.request.urlopen(request, timeout=60) as answer:
                reply = answer.read()
        except (OSError, ValueError, urllib.error.URLError) as error:
            fail("TIMESTAMP_URL=%s does not answer with a time stamp: %s" % (url, error))
        status, said = openssl("ts", "-reply", "-in", "/dev/stdin", "-text", data=reply)
        if status != 0 or "Granted" not in said:
            fail("TIMESTAMP_URL=%s does not answer with a time stamp: it grants none" % url)


def main():
    args = sys.argv[1:]
    if args[:1] == ["signature"] and len(args) == 3:
        signature(*args[1:])
    elif args[:1] == ["attach-exe"] and len(args) == 4:
        attach_exe(*args[1:])
    elif args[:1] == ["fits"] and len(args) == 3:
        fits(*args[1:])
    elif args[:1] == ["check-certificate"] and len(args) == 2:
        check_certificate(args[1])
    elif args[:1] == ["ask-tsa"] and len(args) == 2:
        ask_tsa(args[1])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
