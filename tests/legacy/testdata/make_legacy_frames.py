#!/usr/bin/env python3
"""Frames of the first-generation link client, computed with Python's
cryptography package, independently of the client's own code.

    make_legacy_frames.py --out FILE     write the table
    make_legacy_frames.py --check FILE   recompute the table from the
                                         signatures stored in FILE (ECDSA
                                         signing draws a random number) and
                                         compare

Frame: start (CA11 TCP, CA12 UDP) | length | id | serial | flag A | flags |
body | CRC-16/XMODEM over length word .. end of body | 0D 0A. A body whose
flags word has bit 0x0002 is protected: AES-128-GCM, nonce = the
direction's IV XOR (flags, flag A, id, serial) at bytes 4-11, 16-byte tag
after the ciphertext. Keys: ECDH on P-256 with the server's key share,
HKDF-Expand SHA-256 over info = 00 38 | "AES_128_GCM_SHA256" | signature,
56 bytes: client send key 0-15, receive key 16-31, send IV 32-43,
receive IV 44-55. Each link has its own exchange.
"""
import argparse
import binascii
import hashlib
import json
import os
import struct
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand
from cryptography.x509 import load_der_x509_certificate

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
SERVER_KEY = os.path.join(TOP, "tools", "cloudsim", "testdata", "NOT-FOR-PRODUCTION-velk-as-101-server.key.pem")
SERVER_CER = os.path.join(TOP, "cloud", "link", "cer", "velk-as-101-server.cer")
P256_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

TCP, UDP = 0xCA11, 0xCA12
PROTECTED = 0x0002
APP_KEY = b"QZ7TX2LW5NB0R8YH3MVE"
DEVICE_ID = 0xBFEBFBFF000906EA
TCP_RANDOM, UDP_RANDOM = 0x5EED1234, 0x5EED1634
AU_TOKEN = hashlib.sha256(b"kestrow au token").digest()[:20]
EX_TOKEN = hashlib.sha256(b"kestrow ex token").digest()[:20]
CID = b"VK00000000000000A001"


def key(label):
    value = int.from_bytes(hashlib.sha256(label.encode()).digest(), "big") % (P256_ORDER - 1) + 1
    return ec.derive_private_key(value, ec.SECP256R1())


def point(private):
    raw = private.public_key().public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
    return raw[1:33], raw[33:65]


def text(data):
    return struct.pack(">H", len(data)) + data


def key_share(x, y):
    return struct.pack(">HHH", 0x0033, 66, 0x0017) + x + y


def frame(start, msg_id, serial, flags, body):
    out = struct.pack(">HHHHHH", start, 16 + len(body), msg_id, serial, 0, flags) + body
    return out + struct.pack(">H", binascii.crc_hqx(out[2:], 0)) + b"\r\n"


def nonce(iv, flags, msg_id, serial):
    mask = b"\0\0\0\0" + struct.pack(">HHHH", flags, 0, msg_id, serial)
    return bytes(a ^ b for a, b in zip(iv, mask))


class Link:
    """One link's exchange: the client's request, the server's signed
    answer, and the keys both sides derive."""

    def __init__(self, name, random, signatures):
        self.client = key("legacy %s client key" % name)
        server = key("legacy %s server ephemeral key" % name)
        cx, cy = point(self.client)
        sx, sy = point(server)
        groups = bytes.fromhex("000a00020017")
        request_extensions = groups + key_share(cx, cy)
        self.request = (struct.pack(">IH", random, 2) + bytes.fromhex("1301") +
                        struct.pack(">H", len(request_extensions)) + request_extensions + b"\0\0")
        answer_extensions = groups + key_share(sx, sy)
        signed = struct.pack(">IHH", random, 0x1301, len(answer_extensions)) + answer_extensions
        signature = signatures.get(name)
        if signature is None:
            with open(SERVER_KEY, "rb") as f:
                signer = serialization.load_pem_private_key(f.read(), None)
            signature = signer.sign(signed, ec.ECDSA(hashes.SHA256()))
        with open(SERVER_CER, "rb") as f:
            load_der_x509_certificate(f.read()).public_key().verify(signature, signed, ec.ECDSA(hashes.SHA256()))
        self.signature = signature
        self.answer = signed + struct.pack(">H", len(signature)) + signature
        secret = self.client.exchange(ec.ECDH(), server.public_key())
        okm = HKDFExpand(hashes.SHA256(), 56, struct.pack(">H", 56) + b"AES_128_GCM_SHA256" + signature).derive(secret)
        self.send_key, self.receive_key, self.send_iv, self.receive_iv = okm[0:16], okm[16:32], okm[32:44], okm[44:56]

    def keys(self):
        return {"sendKey": self.send_key.hex(), "sendIv": self.send_iv.hex(),
                "receiveKey": self.receive_key.hex(), "receiveIv": self.receive_iv.hex()}

    def protect(self, to_server, msg_id, serial, plain):
        k, iv = (self.send_key, self.send_iv) if to_server else (self.receive_key, self.receive_iv)
        return AESGCM(k).encrypt(nonce(iv, PROTECTED, msg_id, serial), plain, None)


def entry(name, link, start, to_server, msg_id, serial, plain, protect=True):
    flags = PROTECTED if protect else 0
    wire_body = link.protect(to_server, msg_id, serial, plain) if protect else plain
    return {
        "name": name, "link": "tcp" if start == TCP else "udp",
        "direction": "toServer" if to_server else "toClient",
        "id": msg_id, "serial": serial, "flags": flags,
        "plainBody": plain.hex(), "wire": frame(start, msg_id, serial, flags, wire_body).hex(),
    }


def make(signatures):
    tcp = Link("tcp", TCP_RANDOM, signatures)
    udp = Link("udp", UDP_RANDOM, signatures)
    login = APP_KEY + struct.pack(">BIQ", 0, 0, DEVICE_ID) + text("alice@example.com".encode()) + text(b"alice-pass")
    devices = struct.pack(">H", 2)
    devices += text(CID) + text("北区一号".encode()) + text(b"Velk") + text(b"X1") + b"\x01"
    devices += text(b"VK00000000000000B002") + text(b"south") + text(b"Velk") + text(b"X2") + b"\x00"
    frames = [
        entry("tcp key exchange", tcp, TCP, True, 0x0010, 0, tcp.request, protect=False),
        entry("tcp key exchange answer", tcp, TCP, False, 0x8010, 0, tcp.answer, protect=False),
        entry("login", tcp, TCP, True, 0x0092, 1, login),
        entry("login answer", tcp, TCP, False, 0x8092, 1, b"\x00" + text(AU_TOKEN) + text(EX_TOKEN)),
        entry("device list request", tcp, TCP, True, 0x00B2, 2, b""),
        entry("device list", tcp, TCP, False, 0x80B2, 2, devices),
        entry("automatic login", tcp, TCP, True, 0x0093, 3, APP_KEY + struct.pack(">Q", DEVICE_ID) + text(AU_TOKEN)),
        entry("rename", tcp, TCP, True, 0x00A5, 4, text(CID) + text("北区二号".encode())),
        entry("rename answer", tcp, TCP, False, 0x80A5, 3, b"\x00" + text(CID)),
        entry("video quality", tcp, TCP, True, 0x00C6, 5, text(CID) + bytes([131])),
        entry("video quality answer", tcp, TCP, False, 0x80C6, 4, bytes([0, 131, 1]) + text(CID)),
        entry("refused exchange", tcp, TCP, False, 0x8011, 5, struct.pack(">IBBH", TCP_RANDOM, 2, 40, 0), protect=False),
        entry("udp key exchange", udp, UDP, True, 0x0010, 0, udp.request, protect=False),
        entry("udp key exchange answer", udp, UDP, False, 0x8010, 0, udp.answer, protect=False),
        entry("udp login", udp, UDP, True, 0x0093, 1, text(EX_TOKEN) + text(AU_TOKEN)),
        entry("udp login answer", udp, UDP, False, 0x8092, 1, b"\x00"),
    ]
    # A login answer whose ciphertext was changed on the way (the check word
    # made to fit), and one sent in clear.
    tampered = bytearray(bytes.fromhex(frames[3]["wire"]))
    tampered[12] ^= 0x01
    struct.pack_into(">H", tampered, len(tampered) - 4, binascii.crc_hqx(bytes(tampered[2:-4]), 0))
    clear = frame(TCP, 0x8092, 6, 0, b"\x00" + text(AU_TOKEN) + text(EX_TOKEN))
    return {
        "comment": "made by make_legacy_frames.py; do not edit",
        "applicationKey": APP_KEY.decode(), "deviceId": "%016x" % DEVICE_ID,
        "auToken": AU_TOKEN.hex(), "exToken": EX_TOKEN.hex(), "cid": CID.decode(),
        "tcpRandom": TCP_RANDOM, "udpRandom": UDP_RANDOM,
        "tcpClientKeyPem": pem(tcp.client), "udpClientKeyPem": pem(udp.client),
        "tcpSignature": tcp.signature.hex(), "udpSignature": udp.signature.hex(),
        "tcpKeys": tcp.keys(), "udpKeys": udp.keys(),
        "frames": frames,
        "tamperedLoginAnswer": bytes(tampered).hex(), "clearLoginAnswer": clear.hex(),
    }


def pem(private):
    return private.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                 serialization.NoEncryption()).decode()


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--out")
    group.add_argument("--check")
    args = parser.parse_args()
    if args.check:
        with open(args.check) as f:
            stored = json.load(f)
        made = make({name: bytes.fromhex(stored[name + "Signature"]) for name in ("tcp", "udp")})
        bad = [k for k in made if made[k] != stored.get(k)]
        if bad:
            print("differs from the stored table:", ", ".join(bad))
            return 1
        print("table agrees with the cryptography package")
        return 0
    with open(args.out, "w") as f:
        json.dump(make({}), f, indent=1, sort_keys=True, ensure_ascii=False)
        f.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
