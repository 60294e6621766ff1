#!/usr/bin/env python3
"""Hand-made seeds of fuzz_relay_store: the store file of user U-FUZZ as
the program writes it (video and MAVLink relays on every link type,
secrets in the file or in the secret store), and as it may be found
(counts that bound nothing, unknown kinds and link types, entries missing
or incomplete, other users' groups). After a NUL byte: the secret store's
entry (u8 version, QMap<QString, QByteArray> in QDataStream's form)."""
import os
import struct

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "relay_store")
os.makedirs(out, exist_ok=True)
UDP, TCP, TCP_VIDEO, GB28181, RTSP, RTMP = 1, 2, 3, 4, 5, 6
VIDEO, MAVLINK = 1, 2


def entry(i, kind, link_type, **link):
    lines = [f"RemoverConfiguration\\Remover{i}\\type={kind}",
             f"RemoverConfiguration\\Remover{i}\\linkType={link_type}",
             f"RemoverConfiguration\\Remover{i}\\Meta\\deviceId=@ByteArray(T-FUZZ-{i:014d})",
             f"RemoverConfiguration\\Remover{i}\\Meta\\name=<unknow>",
             f"RemoverConfiguration\\Remover{i}\\Meta\\description=relay {i}"]
    lines += [f"RemoverConfiguration\\Remover{i}\\Link\\{k}={v}" for k, v in link.items()]
    return lines


def store(entries, count=None, scope="U-FUZZ", extra=()):
    lines = [f"[{scope}]", f"RemoverConfiguration\\count={len(entries) if count is None else count}"]
    for e in entries:
        lines += e
    return ("\n".join(list(lines) + list(extra)) + "\n").encode()


def qstring(s):
    b = s.encode("utf-16-be")
    return struct.pack(">I", len(b)) + b


def secrets(entries, version=1):
    body = struct.pack(">BI", version, len(entries))
    for k, v in entries.items():
        body += qstring(k) + struct.pack(">I", len(v)) + v
    return body


def write(name, data):
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)


every = [
    entry(0, VIDEO, UDP, host="127.0.0.1", port=14550),
    entry(1, VIDEO, TCP_VIDEO, host="0.0.0.0", port=8554, encoder=1),
    entry(2, VIDEO, RTSP, host="0.0.0.0", port=554, path="/live"),
    entry(3, VIDEO, RTMP, host="rtmp://127.0.0.1/live", path="stream"),
    entry(4, VIDEO, GB28181, host="127.0.0.1", port=5060, username="34020000001320000001",
          password="12345678", serviceID="34020000002000000001", deviceName="drone",
          deviceID="34020000001320000001", channelID="34020000001310000001", networkInterface="lo"),
    entry(5, MAVLINK, UDP, host="127.0.0.1", port=14551),
    entry(6, MAVLINK, TCP, host="0.0.0.0", port=5760),
]
write("every_kind", store(every))
write("secrets_in_store",
      store([entry(0, VIDEO, GB28181, host="127.0.0.1", port=5060, username="u", serviceID="s")],
            extra=["RemoverConfiguration\\secretsInSecretStore=true"])
      + b"\0" + secrets({"Remover0/password": b"12345678"}))
write("secrets_unreadable", store([entry(0, VIDEO, GB28181, host="h")],
                                  extra=["RemoverConfiguration\\secretsInSecretStore=true"])
      + b"\0" + secrets({"Remover0/password": b"x"}, version=9)[:9])
write("count_huge", store(every[:2], count=2147483647))
write("count_negative", store(every[:2], count=-1))
write("gaps", store([every[0], entry(5, MAVLINK, UDP, host="h", port=1), entry(9, VIDEO, RTSP)], count=12))
write("unknown_kinds", store([entry(0, 3, UDP), entry(1, VIDEO, 7), entry(2, -1, -1), entry(3, VIDEO, TCP),
                              entry(4, 0, 0)]))
write("incomplete", store([["RemoverConfiguration\\Remover0\\type=1"],
                           ["RemoverConfiguration\\Remover1\\type=2", "RemoverConfiguration\\Remover1\\linkType=1",
                            "RemoverConfiguration\\Remover1\\Link\\port=99999"],
                           entry(2, MAVLINK, TCP, port="many")]))
write("other_users", store(every[:1], scope="U-OTHER") + store(every[5:]))
write("same_twice", store([every[0], entry(1, VIDEO, UDP, host="127.0.0.1", port=14550)]))
write("empty", b"")
# Found by the fuzz target: a relay's description in a form the program
# never writes (a string list of two billion entries, which Qt's parsing of
# it would end the program on at every sign-in), and an entry's type
# written twice (once in a section of its own), which Qt read one way
# before an edit and the other after it.
write("variant_description",
      store([entry(0, MAVLINK, UDP, host="127.0.0.1", port=14550)],
            extra=["RemoverConfiguration\\Remover0\\Meta\\description="
                   "@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)"]))
write("type_twice", store([entry(0, VIDEO, UDP, host="127.0.0.1", port=5600)],
                          extra=["[U-FUZZ\\RemoverConfiguration\\Remover0]", "type=3"]))
write("type_twice_last_valid", b"[U-FUZZ\\RemoverConfiguration\\Remover0]\ntype=3\n"
      + store([entry(0, VIDEO, UDP, host="127.0.0.1", port=5600)]))
write("entry_in_own_section", store([entry(0, MAVLINK, UDP, host="127.0.0.1", port=14550)])
      + b"[U-FUZZ\\RemoverConfiguration\\Remover1]\ntype=2\nlinkType=1\nMeta\\deviceId=@ByteArray(T)\n"
        b"Link\\host=127.0.0.1\nLink\\port=14551\n")
# Found by the fuzz target: a carriage return alone inside a value ends its
# line for Qt, and the section that follows took the rest of the group.
write("lone_carriage_return", store([entry(0, MAVLINK, UDP, host="127.0.0.1", port=14550)])
      .replace(b"Meta\\deviceId=@ByteArray(", b"Meta\\deviceId=@ByteA\r[U-OTHER]\nX=@ByteArray("))
