#!/usr/bin/env python3
"""Hand-made seeds of fuzz_update_document: the running version, a line
feed, and the version document as an update server may answer it (newer,
same, older, odd versions, missing, mistyped and repeated keys, a bad
checksum, not JSON). The first byte's low bit asks for English lines."""
import json
import os

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "update_document")
os.makedirs(out, exist_ok=True)
SHA = "ab" * 32


def doc(**fields):
    return json.dumps(fields, ensure_ascii=False).encode()


def write(name, running, document):
    with open(os.path.join(out, name), "wb") as f:
        f.write(running.encode() + b"\n" + document)


full = dict(version="1.2.0", url="KestrowTransmission-1.2.0.exe", sha256=SHA,
            **{"ch-content": ["修复了问题", "新功能"], "en-content": ["Fixes", "New"]})
write("newer_english", "1.0.0", doc(**full))
write("newer_chinese", "0.9", doc(**full))
write("same", "1.2.0", doc(**full))
write("older", "3.0.0", doc(**full))
write("no_checksum", "1.0.0", doc(version="2.0", url="http://example.com/p.exe"))
write("bad_checksum", "1.0.0", doc(version="2.0", sha256="xyz", url="../p.exe"))
write("odd_versions", "1.0.0.7", doc(version="01.2.x.9", url="", sha256=SHA.upper()))
write("huge_parts", "-1.-2", doc(version="99999999999999999999.1.1"))
write("mistyped", "1", doc(version=2, url=["a"], sha256=None, **{"ch-content": "text", "en-content": [1, {}, None]}))
write("empty_version", "", doc(version=""))
write("array", "1.0", b'["version", "9.9"]')
write("not_json", "1.0", b'{"version": "9.9",')
write("empty", "1.0", b"")
write("bom_and_space", "1.0", b'\xef\xbb\xbf  ' + doc(**full) + b"  ")
write("nested", "1.0", b'{"version":"2","x":' + b"[" * 200 + b"]" * 200 + b"}")
write("escapes", "1.0", b'{"version":"2\\u0000.1","en-content":["\\ud800","a\\nb"],"url":"data:,x"}')
# A key given twice: the reader keeps the last value (Qt's parser drops the
# first, and leaks it when it is an array or an object).
write("repeated_key", "1.0", b'{"version":"2","en-content":["first"],"en-content":["last"],"url":"data:,x"}')
