// Clients that keep coming to a MAVLink TCP server, for the tests of what
// newcomers may do to the stations it serves: one connection every
// 1000/rate ms, from as many loopback addresses (127.0.0.x) in turn, each sending one ground station's HEARTBEAT (node-mavlink) as it
// connects and then nothing, or nothing at all.
//
//   node newcomers.js <port> <addresses> <connections a second> <heartbeat|silent> [hold ms] [first]
//
// The addresses start at 127.0.0.<first> (1 unless given).
//
// A connection stays open until the server closes it, or for `hold` ms when
// given (then it closes itself). stdout, one JSON line each:
// {"started":ms} on "start"; {"opened":n,"closedByServer":n,"pending":n,"t":ms}
// every second and on "quit" (connections opened so far, those the server
// closed, those whose connect has not completed: the server's listen queue
// is full).
// stdin: "start" begins, "stop" ends the coming, "quit" closes all and ends.
'use strict';
const net = require('net');
const readline = require('readline');
const { MavLinkProtocolV2, minimal } = require('node-mavlink');

const port = Number(process.argv[2]);
const addresses = Number(process.argv[3] || 1);
const rate = Number(process.argv[4] || 10);
const sayHeartbeat = (process.argv[5] || 'heartbeat') === 'heartbeat';
const hold = Number(process.argv[6] || 0);
const first = Number(process.argv[7] || 1);

function print(o) {
    process.stdout.write(JSON.stringify(o) + '\n');
}

function heartbeat(sysid) {
    const m = new minimal.Heartbeat();
    m.type = minimal.MavType.GCS;
    m.autopilot = minimal.MavAutopilot.INVALID;
    m.systemStatus = minimal.MavState.ACTIVE;
    m.mavlinkVersion = 3;
    return new MavLinkProtocolV2(sysid, 190).serialize(m, 0);
}

let opened = 0;
let closedByServer = 0;
let pending = 0;
let next = 0;
const sockets = new Set();

function come() {
    const i = next++;
    const socket = net.connect({ port, host: '127.0.0.1', localAddress: `127.0.0.${first + (i % addresses)}` });
    let connected = false;
    let closing = false;
    pending++;
    sockets.add(socket);
    socket.on('connect', () => {
        connected = true;
        pending--;
        opened++;
        if (sayHeartbeat) {
            socket.write(heartbeat(100 + (i % 150)));
        }
        if (hold > 0) {
            setTimeout(() => {
                closing = true;
                socket.destroy();
            }, hold);
        }
    });
    socket.on('data', () => {});
    socket.on('error', () => {});
    socket.on('close', () => {
        sockets.delete(socket);
        if (!connected) {
            pending--;
        } else if (!closing) {
            closedByServer++;
        }
    });
}

// Each tick owes the connections of the time since the last one (a timer
// of 10 ms fires a little later each time).
const TickMs = 10;
let owed = 0;
let last = 0;
function tick() {
    const now = Date.now();
    owed += rate * (now - last) / 1000;
    last = now;
    for (; owed >= 1; owed--) {
        come();
    }
}

let timer = null;
const report = () => print({ opened, closedByServer, pending, t: Date.now() });
setInterval(report, 1000).unref();

readline.createInterface({ input: process.stdin }).on('line', text => {
    switch (text.trim()) {
    case 'start':
        if (!timer) {
            last = Date.now();
            timer = setInterval(tick, TickMs);
            print({ started: last });
        }
        break;
    case 'stop':
        clearInterval(timer);
        timer = null;
        break;
    case 'quit':
        clearInterval(timer);
        report();
        for (const s of sockets) {
            s.destroy();
        }
        process.exit(0);
        break;
    default:
        print({ event: 'error', message: `unknown command: ${text}` });
    }
});
