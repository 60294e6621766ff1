"""Handler tables, one per link, keyed by request message id.

A message family registers its handlers in its own module:

    @handles("tcp", 0x0082, signed_in=False)
    def heartbeat(req): req.reply(0x8082, wire.timestamp_bytes())

signed_in   the request is served only after a sign-in on the TCP session;
            before it the simulator answers as the fault settings say
secret      the request carries passwords or tokens: its body never goes
            into the frame log
"""

TCP = {}
UDP = {}

# Called as hook(sim, handler, req) before a request's handler runs; a hook
# that returns True has dealt with the request (see script_family.py).
INTERCEPTORS = []


class Handler:
    __slots__ = ("fn", "link", "msg_id", "signed_in", "secret")

    def __init__(self, fn, link, msg_id, signed_in, secret):
        self.fn = fn
        self.link = link
        self.msg_id = msg_id
        self.signed_in = signed_in
        self.secret = secret


def handles(link, msg_id, signed_in=True, secret=False):
    table = {"tcp": TCP, "udp": UDP}[link]

    def register(fn):
        if msg_id in table:
            raise RuntimeError("two handlers for %s 0x%04x" % (link, msg_id))
        table[msg_id] = Handler(fn, link, msg_id, signed_in, secret)
        return fn
    return register


def lookup(link, msg_id):
    return (TCP if link == "tcp" else UDP).get(msg_id)


class Reader:
    """Big-endian field reader that refuses to read past the body."""

    def __init__(self, data):
        self.data = bytes(data)
        self.pos = 0

    def take(self, n):
        if n < 0 or self.pos + n > len(self.data):
            raise ValueError("body of %d bytes ends before offset %d" % (len(self.data), self.pos + n))
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return int.from_bytes(self.take(2), "big")

    def u32(self):
        return int.from_bytes(self.take(4), "big")

    def u64(self):
        return int.from_bytes(self.take(8), "big")

    def remaining(self):
        return len(self.data) - self.pos

    def done(self):
        if self.remaining():
            raise ValueError("%d bytes left over" % self.remaining())
