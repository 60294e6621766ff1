// Many ground stations in one process, for the tests that check what
// stations within their share cost the program's other streams: each
// connection sends a ground station's HEARTBEAT (which an observer may
// send) at a steady rate.
//
//   node stations.js <port> <connections> <frames a second each> [tick ms]
//
// Each connection writes its frames a tick's worth at a time (10 ms, or the
// tick given: at 200 a second and a tick of 100 ms, 20 frames at once).
//
// stdout, one JSON line each: {"event":"connected","count":n} once all are
// connected; {"written":n,"t":ms} every second (frames written so far by
// all, the station's clock); {"event":"closed","count":n} for connections
// the server closed.
// stdin: "start" begins sending, "stop" ends it, "quit" closes all and ends;
// "burst <n> close|halfclose" has every connection write n frames in one
// write and then close (once the system has taken every byte) or
// half-close, all at once, printing {"event":"flushed","count":n} once the
// system has taken every connection's.
'use strict';
const net = require('net');
const readline = require('readline');
const { MavLinkProtocolV2, minimal } = require('node-mavlink');

const port = Number(process.argv[2]);
const count = Number(process.argv[3] || 30);
const rate = Number(process.argv[4] || 1000);
const TickMs = Number(process.argv[5] || 10);

function print(o) {
    process.stdout.write(JSON.stringify(o) + '\n');
}

function heartbeat(protocol, seq) {
    const m = new minimal.Heartbeat();
    m.type = minimal.MavType.GCS;
    m.autopilot = minimal.MavAutopilot.INVALID;
    m.systemStatus = minimal.MavState.ACTIVE;
    m.mavlinkVersion = 3;
    return protocol.serialize(m, seq & 0xff);
}

let written = 0;
let closed = 0;
let sending = false;
const sockets = [];
let connected = 0;
for (let i = 0; i < count; i++) {
    const protocol = new MavLinkProtocolV2(100 + i, 190);
    // A second's frames, sent a tick's worth at a time.
    const frames = [];
    for (let s = 0; s < 256; s++) {
        frames.push(heartbeat(protocol, s));
    }
    const socket = net.connect(port, '127.0.0.1', () => {
        if (++connected === count) {
            print({ event: 'connected', count });
        }
    });
    socket.on('close', () => print({ event: 'closed', count: ++closed }));
    socket.on('error', () => {});
    socket.on('data', () => {});
    sockets.push({ socket, frames, seq: 0, owed: 0 });
}

// Each tick every connection owes rate * TickMs / 1000 frames; a socket
// whose buffer is full (the server reads it later) is given no more.
setInterval(() => {
    if (!sending) {
        return;
    }
    for (const s of sockets) {
        s.owed += rate * TickMs / 1000;
        if (s.socket.writableLength > 64 * 1024) {
            continue;
        }
        const n = Math.floor(s.owed);
        s.owed -= n;
        const parts = [];
        for (let k = 0; k < n; k++) {
            parts.push(s.frames[s.seq++ & 0xff]);
        }
        if (parts.length) {
            s.socket.write(Buffer.concat(parts));
            written += n;
        }
    }
}, TickMs);

setInterval(() => print({ written, t: Date.now() }), 1000).unref();

function burst(n, how) {
    let flushed = 0;
    for (const s of sockets) {
        const parts = [];
        for (let k = 0; k < n; k++) {
            parts.push(s.frames[s.seq++ & 0xff]);
        }
        written += n;
        s.socket.write(Buffer.concat(parts), () => {
            if (++flushed === sockets.length) {
                print({ event: 'flushed', count: flushed, t: Date.now() });
            }
        });
        if (how === 'close') {
            s.socket.end(() => s.socket.destroy());
        } else {
            s.socket.end();
        }
    }
}

readline.createInterface({ input: process.stdin }).on('line', text => {
    const words = text.trim().split(/\s+/);
    if (words[0] === 'burst') {
        burst(Number(words[1]), words[2]);
        return;
    }
    switch (text.trim()) {
    case 'start':
        sending = true;
        break;
    case 'stop':
        sending = false;
        break;
    case 'quit':
        sending = false;
        for (const s of sockets) {
            s.socket.destroy();
        }
        process.exit(0);
        break;
    default:
        print({ event: 'error', message: `unknown command: ${text}` });
    }
});
