#!/usr/bin/env python3
"""Checks the Authenticode signatures of a release (make sign with
CODE_SIGNING_CERT and CODE_SIGNING_KEY, release/signing/authenticode.sh), with a
throwaway certificate authority, certificates and keys made by the test in
its own folder, and a time-stamping authority of its own on the loopback
(openssl ts -reply behind a small HTTP server it starts and stops).

    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 authenticode_test.py make WORK DIST
        makes WORK afresh: the authority, the certificates (a good one and
        bad ones) and keys, a SoftHSM2 token holding the signing key, and
        three copies of the release in DIST, time-stamped: WORK/signed,
        signed from a PEM key file, WORK/signed-token, from the token, its
        PIN typed once at a pseudo terminal, and WORK/signed-pkcs12, from
        a PKCS#12 file, its passphrase typed so
    SOURCE_DATE_EPOCH=TIME /usr/bin/python3 authenticode_test.py --check CHECK WORK [ARG...]
        CHECK is:
        - verify (ARG: the unsigned release): each exe, as the zips and the
          MSIs hold it, and each MSI
          verifies with osslsigncode against the test's authority, with its
          time stamp, and each exe with sbverify, without a warning; each exe's certificate table lies where verifiers
          want it (on 8 bytes, right after the last section's data,
          with no COFF symbol or string table and no section name over 8
          bytes, its padding in both its lengths, zeros padding the
          signature, nothing after it); each exe with its
          signature removed is the unsigned release's, but for the PE checksum and the padding signing adds;
          each bill names the signed exe; SHA256SUMS lists every file, the
          signatures too; of each copy; and the token's PIN and the
          PKCS#12 file's passphrase were asked once, and are in no output,
          file or command line
        - rebuild (ARGS: the win32 and win64 builds' folders): the Windows
          packages made again from the builds, given
          the published signatures as make package is given them in
          build-sources/, are the signed release's, byte for byte; a
          signature that does not fit is refused, leaving no package
        - refusals: a certificate without the code-signing purpose, one
          expired, one not yet valid, a key that is not the certificate's,
          a key without a certificate, a certificate without a key, a
          TIMESTAMP_URL that does not answer, a wrong PIN, and a token or a
          module that is not there: each refused in one line, the release
          (a signed copy, given RESIGN=yes) unchanged
        - windows (ARGS: the win64 build's folder, the unsigned release):
          the signed 64-bit exe imports what the unsigned one does and has
          its version resource, and plays a session under Wine
"""

import hashlib
import http.server
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import zipfile

from harness import (ADDIO, MENU, P1, P2, ROOT, differences, driver, emulator_of, on_terminal,
                     run_bounded)
from harness import somma
from package_files import BILL, MACHINE, msi_files, msi_name, needs, read, zip_name
from sign_test import make_key
from windows_exe_test import image_problems

# make sign's own driver, which runs authenticode.sh's steps, then
# sign.sh's with a throwaway OpenPGP key (sign_test.py's).
MAKE_SIGN = ["python3", os.path.join(ROOT, "release", "signing", "sign-release.py")]
TIMEOUT = 600
EXTENSIONS = """[req]
distinguished_name = dn
[dn]
[ca]
basicConstraints = critical,CA:TRUE
keyUsage = critical,keyCertSign,cRLSign
[signing]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = codeSigning
[server]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = serverAuth
[tsa]
basicConstraints = critical,CA:FALSE
keyUsage = critical,digitalSignature
extendedKeyUsage = critical,timeStamping
"""
TSA = """[tsa]
default_tsa = tsa_config
[tsa_config]
dir = %(dir)s
serial = $dir/serial
crypto_device = builtin
signer_cert = $dir/tsa.pem
certs = $dir/ca.pem
signer_key = $dir/tsa.key
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256
accuracy = secs:1
ordering = yes
tsa_name = yes
ess_cert_id_chain = no
ess_cert_id_alg = sha256
"""


def run(command, env=None, faked=None):
    """(exit status, output and errors) of a bounded run; `faked` runs it
    at that time (faketime)."""
    if faked:
        command = ["faketime", faked] + command
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=TIMEOUT)
    return done.returncode, done.stdout + done.stderr


def openssl(*args, faked=None):
    status, said = run(["openssl"] + list(args), faked=faked)
    if status != 0:
        raise SystemExit("authenticode_test.py: openssl %s: %s" % (" ".join(args), said))


def certificate(folder, name, subject, extensions, days=30, faked=None):
    """A key and a certificate of the test's authority, NAME.key and
    NAME.pem in `folder`, made at the time `faked` (now by default)."""
    key, pem = os.path.join(folder, name + ".key"), os.path.join(folder, name + ".pem")
    openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", pem + ".csr",
            "-subj", "/CN=" + subject, "-config", os.path.join(folder, "extensions.cnf"))
    openssl("x509", "-req", "-in", pem + ".csr", "-CA", os.path.join(folder, "ca.pem"), "-CAkey",
            os.path.join(folder, "ca.key"), "-CAcreateserial", "-out", pem, "-days", str(days),
            "-extfile", os.path.join(folder, "extensions.cnf"), "-extensions", extensions,
            faked=faked)
    os.remove(pem + ".csr")
    return key, pem


def chain(folder, name):
    """NAME.chain.pem: the certificate, then the authority's."""
    path = os.path.join(folder, name + ".chain.pem")
    with open(path, "wb") as f:
        f.write(read(os.path.join(folder, name + ".pem")) + read(os.path.join(folder, "ca.pem")))
    return path


def make_authority(folder):
    os.makedirs(folder)
    with open(os.path.join(folder, "extensions.cnf"), "w") as f:
        f.write(EXTENSIONS)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
            os.path.join(folder, "ca.key"), "-out", os.path.join(folder, "ca.pem"), "-days", "30",
            "-subj", "/CN=calcolatrice test authority", "-config",
            os.path.join(folder, "extensions.cnf"), "-extensions", "ca")
    certificate(folder, "signing", "The calcolatrice developers", "signing")
    chain(folder, "signing")
    certificate(folder, "server", "Not for code signing", "server")
    chain(folder, "server")
    certificate(folder, "expired", "Expired", "signing", days=1, faked="2020-01-01 00:00:00")
    chain(folder, "expired")
    certificate(folder, "later", "Not yet valid", "signing", faked="2099-01-01 00:00:00")
    chain(folder, "later")
    certificate(folder, "other", "Another key", "signing")
    certificate(folder, "tsa", "calcolatrice test time stamps", "tsa")
    with open(os.path.join(folder, "tsa.cnf"), "w") as f:
        f.write(TSA % {"dir": folder})
    with open(os.path.join(folder, "serial"), "w") as f:
        f.write("01\n")


class TimeStamps:
    """The time-stamping authority: openssl ts -reply behind an HTTP server
    on 127.0.0.1, in a thread of this process."""

    def __init__(self, folder):
        authority = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                query = self.rfile.read(int(self.headers.get("Content-Length", 0)))
                with tempfile.TemporaryDirectory() as scratch:
                    with open(os.path.join(scratch, "query"), "wb") as f:
                        f.write(query)
                    done = subprocess.run(["openssl", "ts", "-reply", "-config",
                                           os.path.join(folder, "tsa.cnf"), "-queryfile",
                                           os.path.join(scratch, "query"), "-out",
                                           os.path.join(scratch, "reply")], capture_output=True)
                    reply = read(os.path.join(scratch, "reply")) if done.returncode == 0 else b""
                authority.answered += 1
                self.send_response(200 if reply else 500)
                self.send_header("Content-Type", "application/timestamp-reply")
                self.send_header("Content-Length", str(len(reply)))
                self.end_headers()
                self.wfile.write(reply)

            def log_message(self, *args):
                pass

        self.answered = 0
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


# The throwaway token: SoftHSM2's, in the test's own folder, with the
# signing key on it, and its PIN.
MODULE = "/usr/lib/softhsm/libsofthsm2.so"
TOKEN, OBJECT, PIN = "calcolatrice-prova", "firma", "8c1e7p1n-prova"
# The passphrase of the PKCS#12 file.
PASSPHRASE = "frase-segreta-p12-prova"
PROMPT = b"make sign: the PIN of the token"


def make_token(folder):
    """A SoftHSM2 token in `folder`, holding the signing key."""
    conf = os.path.join(folder, "softhsm2.conf")
    os.makedirs(os.path.join(folder, "tokens"))
    with open(conf, "w") as f:
        f.write("directories.tokendir = %s\nobjectstore.backend = file\n" %
                os.path.join(folder, "tokens"))
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    for command in (["--init-token", "--free", "--label", TOKEN, "--pin", PIN, "--so-pin",
                     "0000-prova"],
                    ["--import", os.path.join(folder, "signing.key"), "--token", TOKEN,
                     "--label", OBJECT, "--id", "01", "--pin", PIN]):
        status, said = run(["softhsm2-util"] + command, env=env)
        if status != 0:
            raise SystemExit("authenticode_test.py: softhsm2-util %s: %s" % (command[0], said))
    return conf


def token_env(folder, url, uri=None, module=MODULE):
    env = signing_env(folder, url=url)
    env.update(SOFTHSM2_CONF=os.path.join(folder, "softhsm2.conf"), PKCS11_MODULE=module,
               CODE_SIGNING_KEY=uri or "pkcs11:token=%s;object=%s" % (TOKEN, OBJECT))
    return env


def openpgp_key(work):
    """The throwaway OpenPGP key of WORK, without a passphrase."""
    return os.path.join(work, "openpgp.secret.asc")


def make_sign(dist, work):
    """The command line of make sign's driver on DIST."""
    return MAKE_SIGN + [dist, openpgp_key(work)]


def sign(dist, env):
    work = os.path.dirname(os.path.abspath(dist))
    return run(make_sign(dist, work), env=env)


def signing_env(folder, name="signing", key=None, url=None):
    env = dict(os.environ, CODE_SIGNING_CERT=chain(folder, name) if name else "",
               CODE_SIGNING_KEY=key if key is not None else os.path.join(folder, name + ".key"))
    env.pop("PKCS11_MODULE", None)
    if url:
        env["TIMESTAMP_URL"] = url
    else:
        env.pop("TIMESTAMP_URL", None)
    return env


def make(work, dist):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    folder = os.path.join(work, "authority")
    make_authority(folder)
    make_token(folder)
    make_key(os.path.join(work, "openpgp"), "signer")
    # The key and its certificate with the authority's, in a PKCS#12 file
    # with a passphrase.
    openssl("pkcs12", "-export", "-inkey", os.path.join(folder, "signing.key"), "-in",
            os.path.join(folder, "signing.pem"), "-certfile", os.path.join(folder, "ca.pem"),
            "-out", os.path.join(folder, "signing.p12"), "-passout", "pass:" + PASSPHRASE)
    signed, token = os.path.join(work, "signed"), os.path.join(work, "signed-token")
    pkcs12 = os.path.join(work, "signed-pkcs12")
    for copy in (signed, token, pkcs12):
        shutil.copytree(dist, copy)
    stamps = TimeStamps(folder)
    try:
        status, said = sign(signed, signing_env(folder, url=stamps.url))
        print(said, end="")
        if status == 0:
            # From the token, its PIN typed once at the terminal.
            status, said, prompts, in_ps = on_terminal(make_sign(token, work), PIN, PROMPT,
                                                       token_env(folder, stamps.url), TIMEOUT)
            print(said, end="")
            with open(os.path.join(work, "token-run"), "w") as f:
                f.write("%d %d %s\n" % (prompts, in_ps, PIN in said))
        if status == 0:
            # From the PKCS#12 file, its passphrase typed once.
            env = signing_env(folder, url=stamps.url, key=os.path.join(folder, "signing.p12"))
            status, said, prompts, in_ps = on_terminal(make_sign(pkcs12, work), PASSPHRASE,
                                                       b"make sign: the passphrase of", env, TIMEOUT)
            print(said, end="")
            with open(os.path.join(work, "pkcs12-run"), "w") as f:
                f.write("%d %d %s\n" % (prompts, in_ps, PASSPHRASE in said))
    finally:
        stamps.stop()
    if status == 0 and not stamps.answered:
        print("authenticode_test.py: the time-stamping authority was never asked")
        return 1
    return status


def exe_of_zip(path, kind):
    top = zip_name(kind)[:-len(".zip")]
    with zipfile.ZipFile(path) as archive:
        return archive.read(top + "/calcolatrice.exe")


def verify(path, folder):
    """What osslsigncode says is wrong with a signed file, or None."""
    status, said = run(["osslsigncode", "verify", "-CAfile", os.path.join(folder, "ca.pem"),
                        "-TSA-CAfile", os.path.join(folder, "ca.pem"), "-in", path])
    if status != 0:
        return "osslsigncode verify: " + said.strip().splitlines()[-1]
    if not re.search(r"(?i)timestamp", said):
        return "it has no time stamp"
    return None


def table_problems(data):
    """What is wrong with where a signed exe's certificate table lies, as
    verifiers take it (Windows' EnableCertPaddingCheck, sbverify among
    them): it starts on 8 bytes, right after the last section's data, with
    no COFF string table before it (windows_exe_test.py's image_problems),
    the security directory's size and the WIN_CERTIFICATE's dwLength are
    its whole length, padding included, a multiple of 8, it ends the file,
    no byte after it, and what pads the signature is zeros, fewer than
    8."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    optional = header + 24
    magic = struct.unpack_from("<H", data, optional)[0]
    table, size = struct.unpack_from("<II", data, optional + (96 if magic == 0x10B else 112) + 32)
    if not table:
        return ["it has no certificate table"]
    length = struct.unpack_from("<I", data, table)[0]
    problems = ["the certificate table starts at %d, not on 8 bytes" % table] if table % 8 else []
    wrong, end = image_problems(data)
    problems += wrong
    if table != end:
        problems.append("the certificate table starts at %d, the last section's data ends at %d" %
                        (table, end))
    if length != size or size % 8:
        problems.append("dwLength %d and the directory's size %d are not one multiple of 8" % (
            length, size))
    if table + size != len(data):
        problems.append("%d bytes lie past the certificate table" % (len(data) - table - size))
    signature = data[table + 8:table + size]
    end = 2 + 2 + int.from_bytes(signature[2:4], "big") if signature[1:2] == b"\x82" else None
    if end is None or end > len(signature) or len(signature) - end >= 8 or signature[end:].strip(
            b"\0"):
        problems.append("the signature is not padded with fewer than 8 zeros")
    return problems


def without_checksum(data):
    """A PE file's bytes with its checksum zeroed."""
    header = struct.unpack_from("<I", data, 0x3C)[0]
    at = header + 24 + 64
    return data[:at] + b"\0\0\0\0" + data[at + 4:]


def check_verify(tally, work, unsigned_dist):
    check_signed(tally, work, os.path.join(work, "signed"), "from a key file", unsigned_dist)
    for copy, how, run_file, secret, what in (
            ("signed-token", "from a token", "token-run", PIN, "the token's PIN"),
            ("signed-pkcs12", "from a PKCS#12 file", "pkcs12-run", PASSPHRASE,
             "the PKCS#12 file's passphrase")):
        folder = os.path.join(work, copy)
        check_signed(tally, work, folder, how, unsigned_dist)
        with open(os.path.join(work, run_file)) as f:
            prompts, in_ps, shown = f.read().split()
        tally.problems("%s: asked once, shown and on a command line nowhere" % what, (
            [] if prompts == "1" else ["it was asked %s times" % prompts]) + (
            ["a command line held it"] if in_ps == "1" else []) + (
            ["the terminal showed it"] if shown == "True" else []) + [
            "%s holds it" % name for name in sorted(os.listdir(folder))
            if os.path.isfile(os.path.join(folder, name)) and
            secret.encode() in read(os.path.join(folder, name))])


def check_signed(tally, work, signed, how, unsigned_dist):
    folder = os.path.join(work, "authority")
    with tempfile.TemporaryDirectory() as scratch:
        for kind in MACHINE:
            problems = []
            exe = exe_of_zip(needs(signed, zip_name(kind), "release.authenticode"), kind)
            installed = msi_files(os.path.join(signed, msi_name(kind)))["calcolatrice.exe"]
            if installed != exe:
                problems.append("the MSI's exe is not the zip's")
            path = os.path.join(scratch, kind + ".exe")
            with open(path, "wb") as f:
                f.write(exe)
            wrong = verify(path, folder)
            if wrong:
                problems.append("the exe: " + wrong)
            # sbverify reads the image section by section, and warns of
            # any byte it finds between the last one and the table.
            status, said = run(["sbverify", "--cert", os.path.join(folder, "ca.pem"), path])
            if status != 0 or said.strip() != "Signature verification OK":
                problems.append("the exe: sbverify says " + " ".join(said.split()))
            problems += ["the exe: " + p for p in table_problems(exe)]
            wrong = verify(os.path.join(signed, msi_name(kind)), folder)
            if wrong:
                problems.append("the MSI: " + wrong)
            status, said = run(["osslsigncode", "remove-signature", "-in", path, "-out",
                                path + ".removed"])
            if status == 0:
                unsigned = exe_of_zip(os.path.join(unsigned_dist, zip_name(kind)), kind)
                removed = read(path + ".removed")
                if without_checksum(removed).rstrip(b"\0") != without_checksum(unsigned).rstrip(
                        b"\0"):
                    problems.append("with its signature removed, the exe is not the unsigned "
                                    "release's")
            elif status != 0:
                problems.append("osslsigncode cannot remove its signature: " + said.strip())
            for artefact in (zip_name(kind), msi_name(kind)):
                bill = read(os.path.join(signed, artefact + ".cdx.json")).decode()
                if hashlib.sha256(exe).hexdigest() not in bill:
                    problems.append("the bill of %s does not name the signed exe" % artefact)
            with zipfile.ZipFile(os.path.join(signed, zip_name(kind))) as archive:
                inside = archive.read(zip_name(kind)[:-len(".zip")] + "/" + BILL)
            if inside != read(os.path.join(signed, zip_name(kind) + ".cdx.json")):
                problems.append("the bill inside the zip is not the one beside it")
            tally.problems("%s, %s: the exe and the MSI signed, time-stamped" % (kind, how),
                           problems)
    sums = dict(reversed(line.split("  ", 1)) for line in
                read(os.path.join(signed, "SHA256SUMS")).decode().splitlines())
    files = sorted(n for n in os.listdir(signed)
                   if n not in ("SHA256SUMS", "SHA256SUMS.asc", "apt") and
                   not n.endswith(".tar.gz.asc"))
    tally.problems("%s: SHA256SUMS lists every file of the signed release, the signatures too" %
                   how, [
        "%s: %s" % (n, "not listed" if n not in sums else "another sum") for n in files
        if sums.get(n) != hashlib.sha256(read(os.path.join(signed, n))).hexdigest()] + [
        "%s is not there" % n for n in sums if n not in files] + [
        "no %s" % n for n in [zip_name(k)[:-len(".zip")] + ".exe.p7s" for k in MACHINE] +
        [msi_name(k) + ".p7s" for k in MACHINE] if n not in files])


def parts(cache, out, builds):
    """The Windows packages of `builds` made again, given the signatures in
    `cache`: (exit status, output)."""
    said = ""
    for kind, folder in builds.items():
        env = dict(os.environ, SOURCES_CACHE=cache)
        status, text = run(["cmake", "-P", os.path.join(ROOT, "release", "packages.cmake"),
                            "part", os.path.join(out, kind), folder], env=env)
        said += text
        if status != 0:
            return status, said
    return 0, said


def check_rebuild(tally, work, win32, win64):
    signed = os.path.join(work, "signed")
    cache = os.path.join(work, "rebuild-cache")
    shutil.rmtree(cache, ignore_errors=True)
    os.makedirs(cache)
    for name in os.listdir(signed):
        if name.endswith(".p7s"):
            shutil.copy(os.path.join(signed, name), cache)
    out = os.path.join(work, "rebuilt")
    shutil.rmtree(out, ignore_errors=True)
    status, said = parts(cache, out, {"win32": win32, "win64": win64})
    problems = [] if status == 0 else ["the packages could not be made: " + said[-2000:]]
    for kind in ("win32", "win64") if status == 0 else ():
        for name in sorted(os.listdir(os.path.join(out, kind))):
            if read(os.path.join(out, kind, name)) != read(os.path.join(signed, name)):
                problems.append("%s is not the signed release's" % name)
    tally.problems("rebuilt from the published signatures, the Windows packages are the signed "
                   "release's, byte for byte", problems)
    # A signature of another file: the exe's signature given as the MSI's.
    wrong = os.path.join(work, "wrong-cache")
    shutil.rmtree(wrong, ignore_errors=True)
    os.makedirs(wrong)
    exe_sig = zip_name("win64")[:-len(".zip")] + ".exe.p7s"
    shutil.copy(os.path.join(cache, exe_sig), wrong)
    shutil.copy(os.path.join(cache, exe_sig), os.path.join(wrong, msi_name("win64") + ".p7s"))
    spoilt = os.path.join(work, "wrong")
    shutil.rmtree(spoilt, ignore_errors=True)
    status, said = parts(wrong, spoilt, {"win64": win64})
    left = os.path.exists(os.path.join(spoilt, "win64", msi_name("win64")))
    tally.problems("a signature that does not fit its MSI is refused, leaving no MSI",
                   (["it was attached"] if status == 0 else []) +
                   (["the MSI is there"] if left else []) +
                   ([] if "is not a signature of" in said else
                    ["it did not say the signature does not fit: " + said[-600:]]))


def snapshot(folder):
    return {name: hashlib.sha256(read(os.path.join(folder, name))).hexdigest()
            for name in sorted(os.listdir(folder)) if os.path.isfile(os.path.join(folder, name))}


def check_refusals(tally, work):
    folder = os.path.join(work, "authority")
    release = os.path.join(work, "refused")
    shutil.rmtree(release, ignore_errors=True)
    shutil.copytree(os.path.join(work, "signed"), release)
    stamps = TimeStamps(folder)
    try:
        cases = [
            ("a certificate without the code-signing purpose", signing_env(folder, "server"),
             "not for code signing"),
            ("an expired certificate", signing_env(folder, "expired"), "expired"),
            ("a certificate not yet valid", signing_env(folder, "later"), "not valid yet"),
            ("a key that is not the certificate's",
             signing_env(folder, key=os.path.join(folder, "other.key")), "not the key"),
            ("a key without a certificate", signing_env(folder, name=None,
                                                        key=os.path.join(folder, "signing.key")),
             "no certificate"),
            ("a certificate without a key", signing_env(folder, key=""), "no key"),
            ("a TIMESTAMP_URL that does not answer",
             signing_env(folder, url="http://127.0.0.1:9/"), "does not answer"),
            ("a wrong PIN", token_env(folder, stamps.url, "pkcs11:token=%s;object=%s;"
                                      "pin-value=wrong-%s" % (TOKEN, OBJECT, PIN)),
             "refused the PIN"),
            ("a token that is not there", token_env(folder, stamps.url, "pkcs11:token=missing;"
                                                    "object=%s;pin-value=%s" % (OBJECT, PIN)),
             "token"),
            ("a module that is not there", token_env(folder, stamps.url,
                                                     module="/nonexistent/libpkcs11.so"),
             "no such library"),
        ]
        for what, env, said in cases:
            if "TIMESTAMP_URL" not in env:
                env["TIMESTAMP_URL"] = stamps.url
            # The copy is signed already: RESIGN=yes, so that the check
            # each case is about is reached.
            env["RESIGN"] = "yes"
            before = snapshot(release)
            status, out = sign(release, env)
            lines = [line for line in out.splitlines() if line.strip()]
            problems = [] if status != 0 else ["it signed"]
            if len(lines) != 1 or said not in lines[0]:
                problems.append("it said %r, want one line that says %r" % (out.strip(), said))
            if snapshot(release) != before:
                problems.append("it changed the release")
            tally.problems("make sign refuses %s, in one line" % what, problems)
    finally:
        stamps.stop()


def windows_parts(data):
    """What Windows reads of an exe beside its code: the DLLs and functions
    it imports, and its version resource."""
    try:
        import pefile
    except ImportError:
        sys.exit("authenticode_test.py: python3-pefile is missing (sh scripts/ensure-deps.sh "
                 "package installs it, and the release.deps.package test runs that)")
    pe = pefile.PE(data=data)
    imports = sorted((entry.dll, tuple(i.name for i in entry.imports))
                     for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []))
    version = sorted((k, v) for info in getattr(pe, "FileInfo", None) or [] for entry in info
                     for table in getattr(entry, "StringTable", []) for k, v in table.entries.items())
    return imports, version


def check_windows(tally, work, win64, unsigned_dist):
    signed = exe_of_zip(os.path.join(work, "signed", zip_name("win64")), "win64")
    unsigned = exe_of_zip(os.path.join(unsigned_dist, zip_name("win64")), "win64")
    imports, version = windows_parts(signed)
    tally.problems("the signed 64-bit exe imports what the unsigned one does, with its version "
                   "resource", ([] if (imports, version) == windows_parts(unsigned) else
                                ["its imports or version resource changed"]) +
                   ([] if version else ["it has no version resource"]))
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "calcolatrice.exe")
        with open(path, "wb") as f:
            f.write(signed)
        run_ = run_bounded(emulator_of(win64) + [path], b"7 2\r\nS\r\nU\r\n")
    want = (P1 + P2 + MENU + somma("9") + MENU + ADDIO).replace("\n", "\r\n").encode()
    differs = differences(run_.stdout, want)
    tally.problems("the signed 64-bit exe plays a session under Wine",
                   (["exit status %r" % run_.status] if run_.status != 0 else []) +
                   (["stdout: " + differs] if differs else []))


def signed_release(work):
    """WORK, made absolute, where it holds the signed release the checks
    read."""
    work = os.path.abspath(work)
    if not os.path.exists(os.path.join(work, "signed", "SHA256SUMS")):
        sys.exit("authenticode_test.py: no signed release in %s: ctest --preset release -R "
                 "'^release.authenticode$' makes it" % work)
    return work


def main():
    commands = {("make",): (lambda work, dist: make(os.path.abspath(work), dist), -2)}
    for name, (check, count) in {"verify": (check_verify, 1), "rebuild": (check_rebuild, 2),
                                 "refusals": (check_refusals, 0),
                                 "windows": (check_windows, 2)}.items():
        commands["--check", name] = (lambda tally, work, *more, check=check: check(
            tally, signed_release(work), *more), 1 + count)
    return driver(__doc__, commands)

if __name__ == "__main__":
    sys.exit(main())
