"""Key exchange and record protection, server side.

Key schedule, after the server answered 0x0010 with its signed key share:

    secret = ECDH(P-256) x-coordinate, 32 bytes
    info   = 00 38 || "AES_128_GCM_SHA256" || DER signature of the answer
    okm    = HKDF-Expand(SHA-256, prk=secret, info, 56)   (no extract, no salt)

    okm[0:16]  client send key   = server open key
    okm[16:32] client receive key = server seal key
    okm[32:44] client send IV    = server open IV
    okm[44:56] client receive IV = server seal IV

Nonce of a frame: the direction's IV with bytes 4..11 XORed with flag B,
flag A, message id and serial of that frame's own header (big-endian words).
AES-128-GCM, no associated data, 16-byte tag appended to the ciphertext.
"""

import struct

from cryptography.exceptions import InvalidSignature, InvalidTag
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
from cryptography.hazmat.primitives.kdf.hkdf import HKDFExpand

from . import wire

CIPHER_SUITE = 0x1301
GROUP_P256 = 0x0017
OKM_SIZE = 56
INFO_LABEL = b"AES_128_GCM_SHA256"

EXT_SUPPORTED_GROUPS = 0x000A
EXT_KEY_SHARE = 0x0033
EXT_EXTOKEN = 0x0401
EXT_DEVICE_ID = 0x0402
EXT_START_FLAG = 0x0403


# --- primitives -------------------------------------------------------------

def generate_key():
    return ec.generate_private_key(ec.SECP256R1())


def public_xy(private_key):
    numbers = private_key.public_key().public_numbers()
    return numbers.x.to_bytes(32, "big"), numbers.y.to_bytes(32, "big")


def ecdh_secret(private_key, x, y):
    """Raises ValueError when (x, y) is not a point of P-256."""
    peer = ec.EllipticCurvePublicKey.from_encoded_point(ec.SECP256R1(), b"\x04" + x + y)
    return private_key.exchange(ec.ECDH(), peer)


def hkdf_expand(prk, info, length):
    return HKDFExpand(algorithm=hashes.SHA256(), length=length, info=info).derive(prk)


def gcm_encrypt(key, nonce, plaintext):
    return AESGCM(key).encrypt(nonce, plaintext, None)


def gcm_decrypt(key, nonce, ciphertext_and_tag):
    """Raises InvalidTag when authentication fails."""
    return AESGCM(key).decrypt(nonce, ciphertext_and_tag, None)


def sign(private_key, data):
    return private_key.sign(data, ec.ECDSA(hashes.SHA256()))


def verify(public_key, data, signature):
    try:
        public_key.verify(signature, data, ec.ECDSA(hashes.SHA256()))
        return True
    except InvalidSignature:
        return False


def load_private_key(path):
    with open(path, "rb") as f:
        key = serialization.load_pem_private_key(f.read(), password=None)
    if not isinstance(key, ec.EllipticCurvePrivateKey) or key.curve.name != "secp256r1":
        raise ValueError("%s: not a P-256 private key" % path)
    return key


def key_derivation_info(signature):
    return struct.pack(">H", OKM_SIZE) + INFO_LABEL + signature


def build_nonce(iv, flag_b, flag_a, msg_id, serial):
    mix = struct.pack(">4H", flag_b, flag_a, msg_id, serial)
    return bytes(iv[:4]) + bytes(a ^ b for a, b in zip(iv[4:12], mix))


# --- record layer -----------------------------------------------------------

class RecordKeys:
    """The keys of one link after one exchange, seen from the server."""

    def __init__(self, okm):
        if len(okm) != OKM_SIZE:
            raise ValueError("key output of %d bytes" % len(okm))
        self.open_key = okm[0:16]
        self.seal_key = okm[16:32]
        self.open_iv = okm[32:44]
        self.seal_iv = okm[44:56]
        self.sealed = 0   # frames this side protected with seal_key
        self.opened = 0   # client frames opened with open_key

    @classmethod
    def derive(cls, secret, signature):
        return cls(hkdf_expand(secret, key_derivation_info(signature), OKM_SIZE))


class OpenError(Exception):
    pass


def seal(keys, ident, msg_id, serial, flag_a, flag_b, body, oversize=False):
    """Wire bytes of one frame; protected ids need keys. Bodies over 2048
    bytes (more than a client decrypts) only when asked for, as a test."""
    if wire.is_protected(msg_id, flag_b):
        if keys is None:
            raise ValueError("protected frame 0x%04x before the key exchange" % msg_id)
        if len(body) > wire.MAX_PLAIN_BODY and not oversize:
            raise ValueError("body of %d bytes exceeds %d" % (len(body), wire.MAX_PLAIN_BODY))
        nonce = build_nonce(keys.seal_iv, flag_b, flag_a, msg_id, serial)
        body = gcm_encrypt(keys.seal_key, nonce, body)
        keys.sealed += 1
    return wire.assemble(ident, msg_id, serial, flag_a, flag_b, body)


def open_frame(keys, header, frame):
    """The plain body of a checked frame.

    A protected frame needs the keys and a tag that verifies; flag B bit
    0x0002 (encrypted without a tag) cannot be authenticated and is refused.
    """
    body = frame[wire.HEADER_SIZE:-wire.TRAILER_SIZE]
    if header.flag_b & 0x0002:
        raise OpenError("flag word B bit 0x0002 (untagged ciphertext) refused")
    if not wire.is_protected(header.msg_id, header.flag_b):
        return body
    if keys is None:
        raise OpenError("protected frame before the key exchange")
    if len(body) < wire.TAG_SIZE:
        raise OpenError("protected body of %d bytes has no room for its tag" % len(body))
    nonce = build_nonce(keys.open_iv, header.flag_b, header.flag_a, header.msg_id, header.serial)
    try:
        plain = gcm_decrypt(keys.open_key, nonce, body)
    except InvalidTag:
        raise OpenError("authentication tag does not verify") from None
    keys.opened += 1
    return plain


# --- key exchange bodies ----------------------------------------------------

class ExchangeRequest:
    """Body of 0x0010:

        random(4) | c(2) | suites(c) | E(2) | extensions(E) | 00 00
    """

    def __init__(self):
        self.random = 0
        self.suites = []
        self.extensions = []   # (type, value) in arrival order

    def ext(self, ext_type):
        for t, v in self.extensions:
            if t == ext_type:
                return v
        return None

    @classmethod
    def parse(cls, body):
        req = cls()
        if len(body) < 8:
            raise ValueError("body of %d bytes" % len(body))
        req.random, c = struct.unpack_from(">IH", body, 0)
        if c % 2 or 6 + c + 2 > len(body):
            raise ValueError("cipher-suite list of %d bytes" % c)
        req.suites = [struct.unpack_from(">H", body, 6 + i)[0] for i in range(0, c, 2)]
        (e,) = struct.unpack_from(">H", body, 6 + c)
        pos, end = 8 + c, 8 + c + e
        if end > len(body):
            raise ValueError("extension list of %d bytes overruns the body" % e)
        while pos < end:
            if end - pos < 4:
                raise ValueError("truncated extension head")
            t, n = struct.unpack_from(">HH", body, pos)
            if pos + 4 + n > end:
                raise ValueError("extension 0x%04x of %d bytes overruns the list" % (t, n))
            req.extensions.append((t, bytes(body[pos + 4:pos + 4 + n])))
            pos += 4 + n
        return req


def tlv(ext_type, value):
    return struct.pack(">HH", ext_type, len(value)) + value


ANSWER_FORMS = ("normal", "no_key_share", "unknown_extension", "truncated_key_share",
                "bad_signature_length")


def build_exchange_answer(signing_key, random_number, form="normal"):
    """(body of 0x8010, ephemeral key, signature).

        random(4) | suite(2) | L(2) | extensions(L) | S(2) | signature(S)

    The signature covers body bytes 0 .. 7+L; the key share comes last, since
    the client treats an empty last extension as a fault. The other forms are
    faults for the client's parser: no key share, an extension type 0x0099
    ahead of the key share, a key share cut to 40 bytes, and a signature
    length word one more than the signature.
    """
    eph = generate_key()
    x, y = public_xy(eph)
    exts = tlv(EXT_SUPPORTED_GROUPS, struct.pack(">H", GROUP_P256))
    share = struct.pack(">H", GROUP_P256) + x + y
    if form == "unknown_extension":
        exts += tlv(0x0099, b"\x00\x01")
    if form == "truncated_key_share":
        exts += tlv(EXT_KEY_SHARE, share[:40])
    elif form != "no_key_share":
        exts += tlv(EXT_KEY_SHARE, share)
    signed = struct.pack(">IHH", random_number, CIPHER_SUITE, len(exts)) + exts
    signature = sign(signing_key, signed)
    s_word = len(signature) + (1 if form == "bad_signature_length" else 0)
    return signed + struct.pack(">H", s_word) + signature, eph, signature


def build_exchange_refusal(random_number, level, description, data=b""):
    """Body of 0x8011: random(4) | level(1) | description(1) | d(2) | data(d)."""
    return struct.pack(">IBBH", random_number, level, description, len(data)) + data
