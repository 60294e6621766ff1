#!/usr/bin/env python3
"""Checks the simulator's cryptography against the openssl command line.

    python3 tools/cloudsim/selfcheck.py [--openssl PATH]

Each primitive the key schedule and the record layer use is computed by the
simulator and again by openssl (HKDF-Expand, ECDH, ECDSA both ways, AES-GCM
through AES-CTR and AES-ECB with a GHASH of our own), plus the CRC check
value and a known-answer vector for GCM. Exit status 0 when all agree.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True  # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from cryptography.hazmat.primitives import serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography import x509  # noqa: E402

from simlib import crypto, wire  # noqa: E402

OPENSSL = "openssl"
FAILURES = []


def check(name, ok, detail=""):
    print("%-44s %s%s" % (name, "ok" if ok else "FAILED", "" if ok else "  " + detail))
    if not ok:
        FAILURES.append(name)


def run(*args, data=None):
    res = subprocess.run([OPENSSL] + list(args), input=data, capture_output=True, check=False)
    if res.returncode != 0:
        raise RuntimeError("openssl %s: %s" % (" ".join(args[:2]), res.stderr.decode(errors="replace")))
    return res.stdout


def pem_private(key):
    return key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                             serialization.NoEncryption())


def pem_public(key):
    return key.public_key().public_bytes(serialization.Encoding.PEM,
                                         serialization.PublicFormat.SubjectPublicKeyInfo)


# GHASH over GF(2^128), written from the GCM definition, so that the tag is
# checked without the library that made it.
def gf_mult(x, y):
    r = 0xE1 << 120
    z, v = 0, y
    for i in range(127, -1, -1):
        if (x >> i) & 1:
            z ^= v
        v = (v >> 1) ^ r if v & 1 else v >> 1
    return z


def ghash(h, data):
    y = 0
    for i in range(0, len(data), 16):
        block = data[i:i + 16].ljust(16, b"\0")
        y = gf_mult(y ^ int.from_bytes(block, "big"), h)
    return y.to_bytes(16, "big")


def gcm_by_openssl(key, nonce, plaintext):
    """ciphertext || tag from openssl AES-CTR and AES-ECB plus our GHASH (12-byte nonce, no AAD)."""
    j0 = nonce + b"\x00\x00\x00\x01"
    ctr_iv = nonce + b"\x00\x00\x00\x02"
    ct = run("enc", "-aes-128-ctr", "-K", key.hex(), "-iv", ctr_iv.hex(), "-nopad", data=plaintext) \
        if plaintext else b""
    ecb = run("enc", "-aes-128-ecb", "-K", key.hex(), "-nopad", data=bytes(16) + j0)
    h, ek_j0 = int.from_bytes(ecb[:16], "big"), ecb[16:32]
    pad = ct + bytes(-len(ct) % 16)
    lengths = (0).to_bytes(8, "big") + (len(ct) * 8).to_bytes(8, "big")
    s = ghash(h, pad + lengths)
    tag = bytes(a ^ b for a, b in zip(s, ek_j0))
    return ct + tag


def openssl_hkdf_expand(prk, info, length):
    out = run("kdf", "-keylen", str(length), "-kdfopt", "digest:SHA256", "-kdfopt", "mode:EXPAND_ONLY",
              "-kdfopt", "hexkey:" + prk.hex(), "-kdfopt", "hexinfo:" + info.hex(), "HKDF")
    return bytes.fromhex(out.decode().strip().replace(":", ""))


def main():
    global OPENSSL
    p = argparse.ArgumentParser()
    p.add_argument("--openssl", default="openssl")
    p.add_argument("--certificate", default=os.path.join(HERE, "..", "..", "cloud", "link", "cer",
                                                         "velk-as-101-server.cer"))
    p.add_argument("--key", default=os.path.join(HERE, "testdata",
                                                 "NOT-FOR-PRODUCTION-velk-as-101-server.key.pem"))
    args = p.parse_args()
    OPENSSL = args.openssl
    tmp = tempfile.mkdtemp(prefix="cloudsim-selfcheck-")

    def path(name, data=None):
        full = os.path.join(tmp, name)
        if data is not None:
            with open(full, "wb") as f:
                f.write(data)
        return full

    # CRC-16/XMODEM
    check("crc check value over 123456789", wire.crc16_xmodem(b"123456789") == 0x31C3)
    sample = os.urandom(1500)
    check("crc equals the table-driven definition", wire.crc16_xmodem(sample) == wire.crc16_xmodem_table(sample))
    check("crc of the definition over 123456789", wire.crc16_xmodem_table(b"123456789") == 0x31C3)

    # HKDF-Expand, with the info the key schedule uses
    prk = os.urandom(32)
    sig = crypto.sign(crypto.generate_key(), b"answer")
    info = crypto.key_derivation_info(sig)
    check("hkdf info layout", info[:20] == b"\x00\x38AES_128_GCM_SHA256" and info[20:] == sig)
    ours = crypto.hkdf_expand(prk, info, 56)
    theirs = openssl_hkdf_expand(prk, info, 56)
    check("hkdf-expand sha256 56 bytes vs openssl kdf", ours == theirs, "%s != %s" % (ours.hex(), theirs.hex()))

    # ECDH
    a, b = crypto.generate_key(), crypto.generate_key()
    bx, by = crypto.public_xy(b)
    ours = crypto.ecdh_secret(a, bx, by)
    theirs = run("pkeyutl", "-derive", "-inkey", path("a.pem", pem_private(a)),
                 "-peerkey", path("b_pub.pem", pem_public(b)))
    check("ecdh p-256 x-coordinate vs openssl pkeyutl", ours == theirs and len(ours) == 32)
    try:
        crypto.ecdh_secret(a, bx, bytes(32))
        check("ecdh refuses a point off the curve", False)
    except ValueError:
        check("ecdh refuses a point off the curve", True)

    # ECDSA with the simulator's signing key, and the certificate it matches
    key = crypto.load_private_key(args.key)
    data = os.urandom(84)
    path("data.bin", data)
    path("sig.der", crypto.sign(key, data))
    path("key_pub.pem", pem_public(key))
    out = run("dgst", "-sha256", "-verify", path("key_pub.pem"), "-signature", path("sig.der"),
              path("data.bin"))
    check("ecdsa signature verified by openssl dgst", b"Verified OK" in out)
    path("key.pem", pem_private(key))
    osig = run("dgst", "-sha256", "-sign", path("key.pem"), path("data.bin"))
    check("openssl signature verified by simulator",
          crypto.verify(key.public_key(), data, osig))
    check("tampered data fails verification",
          not crypto.verify(key.public_key(), data + b"x", osig))
    with open(args.certificate, "rb") as f:
        cert = x509.load_der_x509_certificate(f.read())
    cert_pub = run("x509", "-inform", "DER", "-in", args.certificate, "-noout", "-pubkey")
    check("signing key matches the embedded certificate (openssl x509)",
          cert_pub.strip() == pem_public(key).strip())
    check("certificate key is P-256",
          isinstance(cert.public_key(), ec.EllipticCurvePublicKey)
          and cert.public_key().curve.name == "secp256r1")

    # AES-128-GCM: a known-answer vector (McGrew and Viega, GCM test case 4 without AAD
    # is not published, so test case 3), then random frames against openssl.
    k = bytes.fromhex("feffe9928665731c6d6a8f9467308308")
    n = bytes.fromhex("cafebabefacedbaddecaf888")
    pt = bytes.fromhex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a72"
                       "1c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de657ba637b391aafd255")
    expect = bytes.fromhex("42831ec2217774244b7221b784d0d49ce3aa212f2c02a4e035c17e2329aca12e"
                           "21d514b25466931c7d8f6a5aac84aa051ba30b396a0aac973d58e091473f5985"
                           "4d5c2af327cd64a62cf35abd2ba6fab4")
    check("aes-128-gcm known answer (gcm test case 3)", crypto.gcm_encrypt(k, n, pt) == expect)
    check("gcm by openssl ctr/ecb + ghash, known answer", gcm_by_openssl(k, n, pt) == expect)
    for size in (0, 8, 15, 1400, 2048):
        key16, nonce = os.urandom(16), os.urandom(12)
        plain = os.urandom(size)
        ours = crypto.gcm_encrypt(key16, nonce, plain)
        check("aes-128-gcm %4d bytes vs openssl" % size, ours == gcm_by_openssl(key16, nonce, plain))

    # The record layer: nonce, sealed sizes, the reply direction
    okm = bytes(range(56))
    keys = crypto.RecordKeys(okm)
    nonce = crypto.build_nonce(okm[44:56], 0x0000, 0x1234, 0x8082, 0x1234)
    check("nonce xors flag b, flag a, id, serial at 4..11",
          nonce == bytes([44, 45, 46, 47, 48 ^ 0, 49 ^ 0, 50 ^ 0x12, 51 ^ 0x34,
                          52 ^ 0x80, 53 ^ 0x82, 54 ^ 0x12, 55 ^ 0x34]))
    frame = crypto.seal(keys, wire.TCP_IDENT, 0x8082, 0x1234, 0x1234, 0, bytes(8))
    check("sealed heartbeat reply has length word 40", len(frame) == 40 and frame[2:4] == b"\x00\x28")
    client_view = crypto.RecordKeys(okm)
    client_view.open_key, client_view.open_iv = okm[16:32], okm[44:56]
    header, crc_ok = wire.check_frame(frame, wire.TCP_IDENT)
    check("check word covers bytes 2 .. end of ciphertext and tag", crc_ok)
    check("client keys (okm 16..31, 44..55) open the reply",
          crypto.open_frame(client_view, header, frame) == bytes(8))

    shutil.rmtree(tmp, ignore_errors=True)
    print("%d failure(s)" % len(FAILURES))
    return 1 if FAILURES else 0


if __name__ == "__main__":
    sys.exit(main())
