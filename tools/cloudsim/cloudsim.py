#!/usr/bin/env python3
"""Cloud simulator: the server side of the cloud link protocol on loopback.

    python3 tools/cloudsim/cloudsim.py [--port 4341] [--data demo.json] [faults]

Prints "cloudsim ready tcp=P udp=P control=P udp_foreign=P" on stdout once it
listens; logs go to stderr. See README.md for options, control commands and
the data file.
"""

import argparse
import asyncio
import ipaddress
import logging
import os
import signal
import sys

# No bytecode in the source tree; where a cache outside it is named
# (PYTHONPYCACHEPREFIX, as the test fixture does), the simulator's modules
# are compiled once rather than at every start.
sys.dont_write_bytecode = not sys.pycache_prefix
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from simlib import control, crypto, devices_family, inbox_family, server, session_family  # noqa: E402,F401
from simlib import data_family  # noqa: E402,F401  (terminal data relay and streams)
from simlib import relays_family  # noqa: E402,F401  (MAVLink at benchmark rates)
from simlib import video_bench_family  # noqa: E402,F401  (camera video for the RTSP benchmark)
from simlib import teams_family  # noqa: E402
from simlib import team_terminals_family  # noqa: E402,F401  (after the terminal families: it extends their requests)
from simlib import account_binding_family, script_family  # noqa: E402,F401
from simlib import state  # noqa: E402
from simlib.store import DataError, Store  # noqa: E402

DEFAULT_KEY = os.path.join(HERE, "testdata", "NOT-FOR-PRODUCTION-velk-as-101-server.key.pem")
DEFAULT_DATA = os.path.join(HERE, "demo.json")


def loopback(text):
    try:
        if text == "localhost" or ipaddress.ip_address(text).is_loopback:
            return "127.0.0.1" if text == "localhost" else text
    except ValueError:
        pass
    raise argparse.ArgumentTypeError("only loopback addresses are served")


def port(text):
    value = int(text)
    if not 0 <= value <= 65535:
        raise argparse.ArgumentTypeError("a port is 0..65535")
    return value


def parse_args(argv):
    p = argparse.ArgumentParser(description="Cloud simulator (server side of the cloud link).")
    p.add_argument("--host", type=loopback, default="127.0.0.1", help="loopback address (127.0.0.1)")
    p.add_argument("--port", type=port, default=4341, help="TCP and UDP port; 0 picks free ports")
    p.add_argument("--tcp-port", type=port, help="TCP port (overrides --port)")
    p.add_argument("--udp-port", type=port, help="UDP port (overrides --port)")
    p.add_argument("--control-port", type=port, default=0, help="control channel port (0: free)")
    p.add_argument("--data", default=DEFAULT_DATA, help="JSON data file (demo.json)")
    p.add_argument("--key", default=DEFAULT_KEY, help="PEM P-256 key that signs exchange answers")
    p.add_argument("--tokens-file", metavar="PATH",
                   help="keep issued auTokens in this file across runs (created when missing)")
    p.add_argument("--state-file", metavar="PATH",
                   help="keep what clients change (accounts, terminals, teams, inboxes) in this file "
                        "across runs, over the data file's sections (written on change)")
    p.add_argument("--log-level", default="info", choices=("debug", "info", "warning", "error"))
    p.add_argument("--exit-on-stdin-eof", action="store_true",
                   help="stop when standard input closes (the parent went away)")
    f = p.add_argument_group("faults (also settable on the control channel)")
    f.add_argument("--drop-after", type=int, metavar="N", help="close each TCP connection after N frames")
    f.add_argument("--no-heartbeat", action="append", choices=("tcp", "udp"), default=[],
                   help="do not answer heartbeats on this link (repeatable)")
    f.add_argument("--refuse-exchange", type=int, metavar="CODE",
                   help="answer key exchanges with 0x8011 and this description (40, 42, 71, 86, 109)")
    f.add_argument("--refuse-link", choices=("tcp", "udp", "both"), default="both",
                   help="link that --refuse-exchange applies to")
    f.add_argument("--silent-exchange", choices=("tcp", "udp", "both"),
                   help="leave key exchanges on this link unanswered")
    f.add_argument("--wrong-key", action="store_true", help="sign exchange answers with a foreign key")
    f.add_argument("--udp-foreign-port", action="store_true", help="answer UDP from another port")
    f.add_argument("--delay-ms", type=int, metavar="MS", help="delay every reply and push")
    f.add_argument("--before-signin", choices=("nopermission", "silence"),
                   help="answer to requests that need a sign-in, before it")
    f.add_argument("--serial-words", choices=server.SERIAL_WORDS,
                   help="header words that carry the answered serial (both)")
    f.add_argument("--answer-form", choices=crypto.ANSWER_FORMS,
                   help="form of the key-exchange answer (normal)")
    f.add_argument("--wrong-answer-serial", action="store_true",
                   help="answer key exchanges with a serial other than the request's")
    f.add_argument("--tcp-framing", choices=("normal", "stray_byte", "split", "dribble", "coalesce"),
                   help="how frames are written to TCP (normal)")
    f.add_argument("--key-limit", type=int, metavar="N",
                   help="frames sealed per key before the simulator forces a new exchange")
    return p.parse_args(argv)


def faults_from(args):
    faults = {}
    if args.drop_after:
        faults["drop_after"] = args.drop_after
    for link in args.no_heartbeat:
        faults["heartbeat_" + link] = False
    links = {"both": ("tcp", "udp"), "tcp": ("tcp",), "udp": ("udp",)}
    if args.refuse_exchange is not None:
        faults["refuse_description"] = args.refuse_exchange
        for link in links[args.refuse_link]:
            faults["exchange_" + link] = "refuse"
    if args.silent_exchange:
        for link in links[args.silent_exchange]:
            faults["exchange_" + link] = "silence"
    if args.wrong_key:
        faults["wrong_key"] = True
    if args.udp_foreign_port:
        faults["udp_foreign_port"] = True
    if args.delay_ms:
        faults["delay_ms"] = args.delay_ms
    if args.before_signin:
        faults["before_signin"] = args.before_signin
    if args.serial_words:
        faults["serial_words"] = args.serial_words
    if args.answer_form:
        faults["answer_form"] = args.answer_form
    if args.wrong_answer_serial:
        faults["answer_serial"] = "wrong"
    if args.tcp_framing:
        faults["tcp_framing"] = args.tcp_framing
    if args.key_limit:
        faults["key_limit"] = args.key_limit
    return server.check_faults(faults)


async def serve(args, store, key, faults):
    loop = asyncio.get_running_loop()
    stop = loop.create_future()

    def request_stop():
        if not stop.done():
            stop.set_result(None)

    sim = server.Simulator(store, key, faults)
    if args.state_file:
        state.keep(sim, args.state_file)
    tcp_port = args.port if args.tcp_port is None else args.tcp_port
    udp_port = args.port if args.udp_port is None else args.udp_port
    tcp = await loop.create_server(lambda: server.TcpSession(sim), args.host, tcp_port)
    udp_transport, udp = await loop.create_datagram_endpoint(
        lambda: server.UdpServer(sim), local_addr=(args.host, udp_port))
    sim.udp = udp
    foreign, _ = await loop.create_datagram_endpoint(server._Ignore, local_addr=(args.host, 0))
    udp.foreign = foreign
    ctl = await control.start(sim, args.host, args.control_port, request_stop)

    for sig in (signal.SIGINT, signal.SIGTERM):
        loop.add_signal_handler(sig, request_stop)
    if args.exit_on_stdin_eof:
        async def watch_stdin():
            await loop.run_in_executor(None, sys.stdin.buffer.read)
            request_stop()
        loop.create_task(watch_stdin())

    print("cloudsim ready tcp=%d udp=%d control=%d udp_foreign=%d" % (
        tcp.sockets[0].getsockname()[1], udp_transport.get_extra_info("sockname")[1],
        ctl.sockets[0].getsockname()[1], foreign.get_extra_info("sockname")[1]), flush=True)
    logging.getLogger("cloudsim").info("serving %d accounts on %s", len(store.accounts), args.host)
    await stop
    tcp.close()
    ctl.close()
    for s in list(sim.sessions.values()):
        s.close()
    udp_transport.close()
    foreign.close()


def main(argv=None):
    args = parse_args(sys.argv[1:] if argv is None else argv)
    logging.basicConfig(stream=sys.stderr, level=args.log_level.upper(),
                        format="%(asctime)s cloudsim %(levelname)s %(message)s")
    try:
        if args.state_file:
            store = state.load(args.data, args.state_file)
        else:
            store = Store.load(args.data)
            devices_family.check(store)
            teams_family.check(store)
        if args.tokens_file:
            store.keep_tokens(args.tokens_file)
        key = crypto.load_private_key(args.key)
        faults = faults_from(args)
    except (DataError, OSError, ValueError) as e:
        print("cloudsim: %s" % e, file=sys.stderr)
        return 2
    try:
        asyncio.run(serve(args, store, key, faults))
    except OSError as e:
        print("cloudsim: cannot listen: %s" % e, file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
