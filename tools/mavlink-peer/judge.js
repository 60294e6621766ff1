// Reads MAVLink frames (hex, one per argument) with node-mavlink and prints
// one JSON line per frame that passes its splitter (length, checksum with
// the message's CRC_EXTRA): {"name", "msgid", "version", "sysid", "compid",
// "seq", "fields"}. Frames it refuses print nothing; the exit code is the
// number of frames refused.
'use strict';
const { PassThrough } = require('stream');
const { MavLinkPacketSplitter, MavLinkPacketParser, minimal, common } = require('node-mavlink');

const REGISTRY = { ...minimal.REGISTRY, ...common.REGISTRY };
const frames = process.argv.slice(2);
const input = new PassThrough();
let seen = 0;
const reader = input.pipe(new MavLinkPacketSplitter()).pipe(new MavLinkPacketParser());
reader.on('data', packet => {
    seen++;
    const clazz = REGISTRY[packet.header.msgid];
    const fields = clazz ? packet.protocol.data(packet.payload, clazz) : {};
    const plain = {};
    for (const [k, v] of Object.entries(fields)) plain[k] = typeof v === 'bigint' ? v.toString() : v;
    console.log(JSON.stringify({
        name: clazz ? clazz.MSG_NAME : null, msgid: packet.header.msgid,
        version: packet.header.magic === 0xfd ? 2 : 1, sysid: packet.header.sysid,
        compid: packet.header.compid, seq: packet.header.seq, fields: plain,
    }));
});
reader.on('end', () => process.exit(frames.length - seen));
for (const hex of frames) input.write(Buffer.from(hex, 'hex'));
input.end();
