#!/usr/bin/env python3
"""Known-answer vectors for the cloud link's record layer, computed with
Python's cryptography package, independently of the library's own code.

    make_crypto_vectors.py --out FILE     write the vectors (deterministic)
    make_crypto_vectors.py --check FILE   recompute and compare with FILE, and
                                          cross-check ECDH, HKDF and the
                                          signature with the openssl command
    make_crypto_vectors.py --fresh FILE   random keys and data (same layout)

The key schedule of the link: ECDH on P-256 (the 32-byte x-coordinate),
HKDF-Expand with SHA-256 (no extract step) over
info = 00 38 | "AES_128_GCM_SHA256" | DER signature of the server's answer,
56 bytes: client send key 0-15, client receive key 16-31, client send IV
32-43, client receive IV 44-55. Frames: AES-128-GCM over the body, nonce =
IV XOR (flag B, flag A, id, serial) at bytes 4-11, tag appended, check word
CRC-16/XMODEM over length word .. end of tag.
"""
import argparse
import binascii
import hashlib
import json
import os
import struct
import subprocess
import sys
import tempfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", "..", ".."))
SERVER_KEY = os.path.join(TOP, "tools", "cloudsim", "testdata", "NOT-FOR-PRODUCTION-velk-as-101-server.key.pem")
SERVER_CER = os.path.join(TOP, "cloud", "link", "cer", "velk-as-101-server.cer")
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551


def scalar(label, fresh):
    if fresh:
        return ec.generate_private_key(ec.SECP256R1())
    value = int.from_bytes(hashlib.sha256(label.encode()).digest(), "big") % (P256_ORDER - 1) + 1
    return ec.derive_private_key(value, ec.SECP256R1())


def point(key):
    raw = key.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    return raw[1:33], raw[33:65]


def nonce(iv, flag_b, flag_a, msg_id, serial):
    mask = b"\0\0\0\0" + struct.pack(">HHHH", flag_b, flag_a, msg_id, serial)
    return bytes(a ^ b for a, b in zip(iv, mask))


def seal(frame, key, iv):
    """Seal a plain frame as the link does (body encrypted when id bit 0x0080)."""
    msg_id, serial, flag_a, flag_b = struct.unpack(">HHHH", frame[4:12])
    body = frame[12:-4]
    if msg_id & 0x0080 or flag_b & 0x0002:
        body = AESGCM(key).encrypt(nonce(iv, flag_b, flag_a, msg_id, serial), body, None)
    out = bytearray(frame[:12] + body)
    struct.pack_into(">H", out, 2, len(out) + 4)
    out += struct.pack(">H", binascii.crc_hqx(bytes(out[2:]), 0)) + b"\x0d\x0a"
    return bytes(out)


def plain(ident, msg_id, serial, body):
    return struct.pack(">HHHHHH", ident, 0, msg_id, serial, 0, 0) + body + b"\x00\x00\x0d\x0a"


def make(fresh):
    rnd = os.urandom if fresh else (lambda n: hashlib.sha256(b"kestrow data %d" % n).digest() * (n // 32 + 1))
    client = scalar("kestrow client key", fresh)
    server = scalar("kestrow server ephemeral key", fresh)
    with open(SERVER_KEY, "rb") as f:
        signer = serialization.load_pem_private_key(f.read(), None)
    cx, cy = point(client)
    sx, sy = point(server)
    secret = client.exchange(ec.ECDH(), server.public_key())

    extensions = bytes.fromhex("000a00020017") + struct.pack(">HHH", 0x0033, 66, 0x0017) + sx + sy
    signed = struct.pack(">IHH", 0x5EED1234, 0x1301, len(extensions)) + extensions
    signature = signer.sign(signed, ec.ECDSA(hashes.SHA256(), deterministic_signing=not fresh))
    answer_body = signed + struct.pack(">H", len(signature)) + signature
    info = struct.pack(">H", 56) + b"AES_128_GCM_SHA256" + signature
    okm = HKDFExpand(hashes.SHA256(), 56, info).derive(secret)
    c_send_key, c_recv_key, c_send_iv, c_recv_iv = okm[0:16], okm[16:32], okm[32:44], okm[44:56]

    # Client heartbeat 0x0082 (8-byte timestamp 5), sealed with the client's
    # send key; server heartbeat reply 0x8082, sealed with the server's.
    client_plain = plain(0xCA11, 0x0082, 0x0102, struct.pack(">Q", 5))
    server_plain = plain(0xCA11, 0x8082, 0x0102, struct.pack(">Q", 1700000000000))
    server_sealed = seal(server_plain, c_recv_key, c_recv_iv)
    opened = bytearray(server_plain)
    opened[-4:-2] = server_sealed[-4:-2]  # the sender's check word stays
    struct.pack_into(">H", opened, 2, len(server_sealed) - 16)

    gcm_key = rnd(16)[:16]
    gcm_nonce = rnd(12)[:12]
    gcm_plain = rnd(1400)[:1400]
    gcm_sealed = AESGCM(gcm_key).encrypt(gcm_nonce, gcm_plain, None)
    crc_data = rnd(1001)[:1001]

    hexs = lambda b: b.hex()
    return {
        "comment": "made by make_crypto_vectors.py; do not edit",
        "clientKeyPem": client.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                             serialization.NoEncryption()).decode(),
        "clientX": hexs(cx), "clientY": hexs(cy),
        "serverX": hexs(sx), "serverY": hexs(sy),
        "ecdhSecret": hexs(secret),
        "answerBody": hexs(answer_body),
        "signedData": hexs(signed),
        "signature": hexs(signature),
        "hkdfInfo": hexs(info),
        "hkdfOutput": hexs(okm),
        "clientPlainFrame": hexs(client_plain),
        "clientSealedFrame": hexs(seal(client_plain, c_send_key, c_send_iv)),
        "serverSealedFrame": hexs(server_sealed),
        "serverOpenedFrame": hexs(bytes(opened)),
        "gcmKey": hexs(gcm_key), "gcmNonce": hexs(gcm_nonce),
        "gcmPlaintext": hexs(gcm_plain),
        "gcmCiphertext": hexs(gcm_sealed[:-16]), "gcmTag": hexs(gcm_sealed[-16:]),
        "crcData": hexs(crc_data), "crc": binascii.crc_hqx(crc_data, 0),
    }


def openssl_cross_check(v):
    """The same ECDH, HKDF and signature through the openssl command line."""
    with tempfile.TemporaryDirectory() as work:
        client_pem = os.path.join(work, "client.pem")
        with open(client_pem, "w") as f:
            f.write(v["clientKeyPem"])
        server_pub = ec.EllipticCurvePublicKey.from_encoded_point(
            ec.SECP256R1(), b"\x04" + bytes.fromhex(v["serverX"]) + bytes.fromhex(v["serverY"]))
        server_pem = os.path.join(work, "server.pem")
        with open(server_pem, "wb") as f:
            f.write(server_pub.public_bytes(serialization.Encoding.PEM,
                                            serialization.PublicFormat.SubjectPublicKeyInfo))
        secret = subprocess.run(["openssl", "pkeyutl", "-derive", "-inkey", client_pem, "-peerkey", server_pem],
                                check=True, capture_output=True).stdout
        assert secret.hex() == v["ecdhSecret"], "openssl ECDH differs"
        out = subprocess.run(["openssl", "kdf", "-keylen", "56", "-kdfopt", "digest:SHA256",
                              "-kdfopt", "mode:EXPAND_ONLY", "-kdfopt", "hexkey:" + v["ecdhSecret"],
                              "-kdfopt", "hexinfo:" + v["hkdfInfo"], "HKDF"],
                             check=True, capture_output=True, text=True).stdout
        assert out.strip().replace(":", "").lower() == v["hkdfOutput"], "openssl HKDF differs"
        data = os.path.join(work, "data")
        sig = os.path.join(work, "sig")
        cer_pub = os.path.join(work, "cer.pem")
        with open(data, "wb") as f:
            f.write(bytes.fromhex(v["signedData"]))
        with open(sig, "wb") as f:
            f.write(bytes.fromhex(v["signature"]))
        pub = subprocess.run(["openssl", "x509", "-inform", "DER", "-in", SERVER_CER, "-noout", "-pubkey"],
                             check=True, capture_output=True).stdout
        with open(cer_pub, "wb") as f:
            f.write(pub)
        subprocess.run(["openssl", "dgst", "-sha256", "-verify", cer_pub, "-signature", sig, data],
                       check=True, capture_output=True)


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out")
    group.add_argument("--check")
    group.add_argument("--fresh")
    args = parser.parse_args()
    if args.check:
        with open(args.check) as f:
            stored = json.load(f)
        made = make(False)
        bad = [k for k in made if made[k] != stored.get(k)]
        if bad:
            print("differs from the stored vectors:", ", ".join(bad))
            return 1
        openssl_cross_check(made)
        print("vectors agree with cryptography and the openssl command line")
        return 0
    vectors = make(bool(args.fresh))
    if args.fresh:
        openssl_cross_check(vectors)
    with open(args.out or args.fresh, "w") as f:
        json.dump(vectors, f, indent=1, sort_keys=True)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
