// A ground station for the MAVLink TCP server tests: node-mavlink over TCP.
//
//   node station.js <port> [sysid]
//
// stdout, one JSON line each:
//   {"event":"connected","port":p} once connected from local port p; {"event":"closed","invalid":n} when
//   the server closes the connection (n: frames the splitter refused);
//   {"msgid","seq","sysid","compid","version"} for every frame received that
//   passes node-mavlink's splitter (length and checksum with CRC_EXTRA), with
//   "command" and "result" for a COMMAND_ACK;
//   {"sent":"<what>","hex":"<frame>"} after each frame written (a command
//   given once the connection's sending has ended is not sent, and says so
//   as an error).
// Frame lines (received and sent) carry "t", the station's clock in ms when
// the frame came or went, so that a round trip is timed by the station, and
// "m", the same moment on the machine's monotonic clock (CLOCK_MONOTONIC, ms),
// which the test and the cloud simulator read too.
// stdin, one command per line:
//   long <command>   COMMAND_LONG to 1/1 with that MAV_CMD
//   int <command>    COMMAND_INT to 1/1 with that MAV_CMD
//   heartbeat        a ground station's HEARTBEAT
//   mission          MISSION_ITEM_INT (a waypoint) to 1/1
//   param            PARAM_SET to 1/1
//   burst <kind> <n> [from <k>] [long <command>] [close|halfclose|reset] [again <ms> <burst ...>]
//                    n frames of a kind (param, mission, heartbeat; each
//                    numbered in its own field, from k on: 0 by default),
//                    then COMMAND_LONG <command> when asked, all in one
//                    write; then a close (the socket ends and goes once the
//                    system has taken every byte) or a half-close (it ends
//                    its sending and reads on until the server closes),
//                    or a reset: once its system has sent every byte and
//                    the server's has acknowledged them (the connection's
//                    send queue in /proc/net/tcp is empty), the socket is
//                    closed with a reset rather than a FIN, as a station's
//                    system does when it closes with data unread; prints
//                    {"event":"reset","unsent":n} with the bytes its system
//                    still held then (0 unless it waited in vain for 5 s).
//                    Prints {"sent":"burst","count":n} once written, and
//                    {"event":"flushed"} once the system took it. With
//                    "again", once the connection has closed the station
//                    connects again after ms milliseconds (the same system,
//                    its sequence running on) and sends the burst that
//                    follows; "closed" then comes for each connection.
//   beat <ms>        a HEARTBEAT every ms milliseconds (0: stop), while the
//                    connection's sending has not ended
//   hold <ms>        once the server has ended its side of the connection,
//                    this end keeps its own sending for ms more before it
//                    ends too, as a station busy with something else does
//                    (0, the default: it ends at once)
//   quit             close the connection and end
'use strict';
const net = require('net');
const readline = require('readline');
const { MavLinkProtocolV2, MavLinkPacketSplitter, MavLinkPacketParser, minimal, common } = require('node-mavlink');

const port = Number(process.argv[2]);
const sysid = Number(process.argv[3] || 255);
const protocol = new MavLinkProtocolV2(sysid, 190);
let seq = 0;

function mono() {
    return Number(process.hrtime.bigint() / 1000000n);
}

function print(o) {
    process.stdout.write(JSON.stringify(o) + '\n');
}

let socket = null;
// What to do once the connection has closed: connect again after ms and send.
let afterClose = null;

// How long this end keeps its own sending (its HEARTBEATs go on) once the
// server has ended its side, before it ends too (ms); 0: at once, as a
// socket that allows no half-open connection does.
let holdMs = 0;

function connect(then) {
    const s = net.connect({ port, host: '127.0.0.1', allowHalfOpen: true }, () => {
        print({ event: 'connected', port: s.localPort });
        if (then) {
            then();
        }
    });
    s.on('end', () => {
        if (holdMs > 0) {
            setTimeout(() => s.end(), holdMs);
        } else {
            s.end();
        }
    });
    const splitter = new MavLinkPacketSplitter();
    const reader = s.pipe(splitter).pipe(new MavLinkPacketParser());
    reader.on('data', packet => {
        const h = packet.header;
        const line = { msgid: h.msgid, seq: h.seq, sysid: h.sysid, compid: h.compid,
                       version: h.magic === 0xfd ? 2 : 1, t: Date.now(), m: mono() };
        if (h.msgid === common.CommandAck.MSG_ID) {
            const ack = packet.protocol.data(packet.payload, common.CommandAck);
            line.command = ack.command;
            line.result = ack.result;
        }
        print(line);
    });
    s.on('close', () => {
        print({ event: 'closed', invalid: splitter.invalidPackages, t: Date.now() });
        const next = afterClose;
        afterClose = null;
        if (!next) {
            process.exit(0);
        }
        setTimeout(() => { socket = connect(() => burst(next.words)); }, next.ms);
    });
    s.on('error', e => print({ event: 'error', message: e.message }));
    return s;
}
socket = connect();

function message(words) {
    switch (words[0]) {
    case 'long': {
        const m = new common.CommandLong();
        m.targetSystem = 1;
        m.targetComponent = 1;
        m.command = Number(words[1]);
        m.confirmation = 0;
        return m;
    }
    case 'int': {
        const m = new common.CommandInt();
        m.targetSystem = 1;
        m.targetComponent = 1;
        m.command = Number(words[1]);
        m.frame = 0;
        return m;
    }
    case 'heartbeat': {
        const m = new minimal.Heartbeat();
        m.type = minimal.MavType.GCS;
        m.autopilot = minimal.MavAutopilot.INVALID;
        m.systemStatus = minimal.MavState.ACTIVE;
        m.mavlinkVersion = 3;
        return m;
    }
    case 'mission': {
        const m = new common.MissionItemInt();
        m.targetSystem = 1;
        m.targetComponent = 1;
        m.seq = Number(words[1] || 0);
        m.command = 16; // MAV_CMD_NAV_WAYPOINT
        m.frame = 3;
        m.x = 315000000;
        m.y = 1214000000;
        m.z = 50;
        return m;
    }
    case 'param': {
        const m = new common.ParamSet();
        m.targetSystem = 1;
        m.targetComponent = 1;
        m.paramId = 'KST_P' + (words[1] || '0');
        m.paramValue = Number(words[1] || 0);
        m.paramType = 9; // MAV_PARAM_TYPE_REAL32
        return m;
    }
    default:
        return null;
    }
}

function serialize(m) {
    const frame = protocol.serialize(m, seq);
    seq = (seq + 1) & 0xff;
    return frame;
}

// The bytes the connection's system has not had acknowledged yet (its send
// queue), from /proc/net/tcp; -1 when the connection is not listed.
function unsentBytes(s) {
    const hexPort = p => p.toString(16).toUpperCase().padStart(4, '0');
    const local = ':' + hexPort(s.localPort);
    const remote = ':' + hexPort(s.remotePort);
    let text = '';
    try {
        text = require('fs').readFileSync('/proc/net/tcp', 'utf8');
    } catch (e) {
        return -1;
    }
    for (const line of text.split('\n').slice(1)) {
        const f = line.trim().split(/\s+/);
        if (f.length > 4 && f[1].endsWith(local) && f[2].endsWith(remote)) {
            return parseInt(f[4].split(':')[0], 16);
        }
    }
    return -1;
}

// Closes with a reset once what was written has left this system (or after
// 5 s of waiting for it), so that the server's system holds all of it.
function resetWhenSent(s) {
    const since = Date.now();
    const look = () => {
        const unsent = unsentBytes(s);
        if (unsent > 0 && Date.now() - since < 5000) {
            setTimeout(look, 1);
            return;
        }
        print({ event: 'reset', unsent, t: Date.now() });
        s.resetAndDestroy();
    };
    look();
}

function burst(words) {
    const kind = words[1];
    const count = Number(words[2]);
    let rest = words.slice(3);
    let from = 0;
    if (rest[0] === 'from') {
        from = Number(rest[1]);
        rest = rest.slice(2);
    }
    const frames = [];
    for (let i = 0; i < count; i++) {
        frames.push(serialize(message([kind, String(from + i)])));
    }
    if (rest[0] === 'long') {
        frames.push(serialize(message(['long', rest[1]])));
        rest = rest.slice(2);
    }
    const s = socket;
    s.write(Buffer.concat(frames), () => print({ event: 'flushed', t: Date.now() }));
    print({ sent: 'burst', count: frames.length, t: Date.now() });
    if (rest[0] === 'close') {
        // Once the system has taken every byte: a script that writes and exits.
        s.end(() => s.destroy());
    } else if (rest[0] === 'halfclose') {
        s.end();
    } else if (rest[0] === 'reset') {
        s.write(Buffer.alloc(0), () => resetWhenSent(s));
    }
    if ((rest[0] === 'close' || rest[0] === 'halfclose' || rest[0] === 'reset') && rest[1] === 'again') {
        afterClose = { ms: Number(rest[2]), words: rest.slice(3) };
    }
}

let beating = null;

readline.createInterface({ input: process.stdin }).on('line', text => {
    const words = text.trim().split(/\s+/);
    if (words[0] === 'quit') {
        socket.end();
        return;
    }
    if (words[0] === 'burst') {
        burst(words);
        return;
    }
    if (words[0] === 'hold') {
        holdMs = Number(words[1]);
        return;
    }
    if (words[0] === 'beat') {
        clearInterval(beating);
        const ms = Number(words[1]);
        if (ms > 0) {
            beating = setInterval(() => {
                // Once its sending has ended (the server closed, and this
                // end answered), nothing more is sent, nor said sent.
                if (!socket.writable) {
                    return;
                }
                const frame = serialize(message(['heartbeat']));
                socket.write(frame);
                print({ sent: 'heartbeat', t: Date.now() });
            }, ms);
        }
        return;
    }
    const m = message(words);
    if (!m) {
        print({ event: 'error', message: `unknown command: ${text}` });
        return;
    }
    if (!socket.writable) {
        // Its sending has ended (the server closed, and this end answered).
        print({ event: 'error', message: `not sent, the connection has ended: ${text.trim()}` });
        return;
    }
    const frame = serialize(m);
    socket.write(frame);
    print({ sent: text.trim(), hex: frame.toString('hex'), t: Date.now(), m: mono() });
});
