// A ground station that floods a MAVLink TCP server: it writes as fast as
// the server reads, for the tests that check that one such station costs
// the other stations and the program's other streams nothing.
//
//   node flood.js <port> <kind>
//
// kind:
//   denied   valid COMMAND_LONGs with MAV_CMD_COMPONENT_ARM_DISARM (400),
//            which an observer may not send (the server reads, checks and
//            drops every one)
//   badcrc   the same frames with a wrong checksum
//   mixed    denied, bad-checksum and 40-byte runs of random bytes in turn
//
// stdout, one JSON line each: {"event":"connected","port":p} once connected
// from local port p; {"written":n,"t":ms} every second (bytes written so
// far, the station's clock); {"event":"closed"} when the connection ends.
// stdin: "start" begins the flood, "stop" ends it, "quit" closes and ends.
'use strict';
const net = require('net');
const readline = require('readline');
const crypto = require('crypto');
const { MavLinkProtocolV2, common } = require('node-mavlink');

const port = Number(process.argv[2]);
const kind = process.argv[3] || 'mixed';
const protocol = new MavLinkProtocolV2(254, 190);

function denied(seq) {
    const m = new common.CommandLong();
    m.targetSystem = 1;
    m.targetComponent = 1;
    m.command = 400; // MAV_CMD_COMPONENT_ARM_DISARM
    m.param1 = 1;
    return protocol.serialize(m, seq & 0xff);
}

function badCrc(seq) {
    const f = Buffer.from(denied(seq));
    f[f.length - 1] ^= 0x5a;
    return f;
}

// About a MiB of the kind's frames, written over and over.
function block() {
    const parts = [];
    let size = 0;
    for (let i = 0; size < 1 << 20; i++) {
        let part;
        if (kind === 'denied' || (kind === 'mixed' && i % 3 === 0)) {
            part = denied(i);
        } else if (kind === 'badcrc' || (kind === 'mixed' && i % 3 === 1)) {
            part = badCrc(i);
        } else {
            part = crypto.randomBytes(40);
        }
        parts.push(part);
        size += part.length;
    }
    return Buffer.concat(parts);
}

const data = block();
let written = 0;
let flooding = false;

function print(o) {
    process.stdout.write(JSON.stringify(o) + '\n');
}

const socket = net.connect(port, '127.0.0.1', () => print({ event: 'connected', port: socket.localPort }));
socket.on('close', () => {
    print({ event: 'closed' });
    process.exit(0);
});
socket.on('error', e => print({ event: 'error', message: e.message }));

// As fast as the server takes it: write until the socket's buffer is full,
// go on when it has drained.
function pump() {
    while (flooding) {
        written += data.length;
        if (!socket.write(data)) {
            socket.once('drain', pump);
            return;
        }
    }
}

setInterval(() => print({ written, t: Date.now() }), 1000).unref();

readline.createInterface({ input: process.stdin }).on('line', text => {
    switch (text.trim()) {
    case 'start':
        if (!flooding) {
            flooding = true;
            pump();
        }
        break;
    case 'stop':
        flooding = false;
        break;
    case 'quit':
        flooding = false;
        socket.destroy();
        break;
    default:
        print({ event: 'error', message: `unknown command: ${text}` });
    }
});
