#!/usr/bin/env python3
"""Hand-made seeds of fuzz_settings_file: settings files as the program
writes them, and as they may be found (counts that bound nothing, entries
missing or misnamed, values of other types, Qt's escapes and @ forms,
truncated and overwritten files)."""
import os

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "settings_file")
os.makedirs(out, exist_ok=True)


def write(name, text):
    with open(os.path.join(out, name), "wb") as f:
        f.write(text if isinstance(text, bytes) else text.encode())


written = """[General]
exitToTray=true
autoLogin=true
auToken=@ByteArray(\\x1\\0\\xff token)
account=alice@example.com
language=English
ignoreVersion=1.2.0
updateUrl=http://127.0.0.1/kestrowtransmission/update.json
windowsCount=4

[Accounts]
count=2
account0=alice@example.com
account1=13800000001

[Team]
refresh_enabled=false
refresh_rate=5000
"""
write("as_written", written)
write("count_huge", "[Accounts]\ncount=2147483647\naccount0=a@b.c\naccount7=x@y.z\n")
write("count_negative", "[Accounts]\ncount=-5\naccount0=a@b.c\n")
write("count_text", "[Accounts]\ncount=many\naccount0=a@b.c\n")
write("entries_misnamed", "[Accounts]\ncount=3\naccount01=a@b.c\nAccount1=b@c.d\naccount2=\naccount-1=x\n")
write("duplicates", "[Accounts]\ncount=2\naccount0=a\naccount0=b\n[Accounts]\naccount1=c\n")
write("team_odd", "[Team]\nrefresh_rate=-2147483648\nrefresh_enabled=maybe\n")
write("team_variant", "[Team]\nrefresh_rate=@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x7f)\nrefresh_enabled=@Invalid()\n")
write("escapes", '[General]\naccount="quoted \\"value\\" ; not a comment"\nlanguage=\\x4e2d\\x6587\n'
                 "updateUrl=a\\\n  continued\nwindowsCount=0x10\n")
write("percent_keys", "[%U4E2D]\n%41ccounts=1\n[Accounts]\ncount=1\naccount0=%E4%B8%AD\n")
write("no_group", "count=1\naccount0=a\n=\n==\n[\n[]\n]\n")
write("truncated", written[: len(written) // 2])
write("binary", b"\x00\xff[General]\x00exitToTray=\xfe\xfe\n\r\r\n[Accounts\ncount=1\n")
write("token_forms", "[General]\nauToken=@ByteArray()\nautoLogin=@Variant(\\0\\0\\0\\x1\\x1)\n"
                     "account=@StringList(a, b)\n")
write("crlf", written.replace("\n", "\r\n"))
write("empty", "")
# A value of a form the program never writes, found by the fuzz target: a
# string list of two billion entries, which Qt's parsing of it would end
# the program on at every start; and the same spelled by escapes.
write("variant_huge", "[Team]\nrefresh_rate=@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n"
                      "zrefresh_enabled=@Invalid()\n")
write("variant_escaped", "[%General]\nautoLogin=true\nx=\\x40Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n"
                         "y=a, \\100Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\nz=1\r"
                         "w=@Variant(\\0\\0\\0\\vx2\\0\\0\\0\\x7f)\n")
# Keys written twice in sections of other names: which line Qt reads
# depends on what was asked first.
write("twice_in_sections", "[Team]\nrefresh_rate=2000\n[General]\nTeam\\refresh_rate=3000\n"
                           "[Accounts\\account0]\n=x\n[Accounts]\ncount=1\naccount0=a\n")
