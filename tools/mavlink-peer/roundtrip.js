// Independent peer of the program's MAVLink core (node-mavlink frames and
// judges; the message table comes from the program, as a JSON list of
// {id, crc, max}).
//
//   node roundtrip.js emit  table.json frames.bin expect.json
//     Writes frames of every message of the table: MAVLink 2 (trailing zero
//     bytes trimmed by node-mavlink), MAVLink 2 signed, and MAVLink 1 for ids
//     below 256, each with random payload bytes, separated now and then by
//     bytes that cannot start a frame. expect.json lists each frame with its
//     header fields, payload and bytes (hex).
//
//   node roundtrip.js judge table.json frames.bin
//     Reads frames with node-mavlink's splitter, CRC_EXTRA from the table, and
//     prints one JSON line per accepted frame ({msgid, version, seq, sysid,
//     compid, signed, payload}), then a last line comparing the table with
//     node-mavlink's own message definitions ({"known", "disagree": [ids]}).
//     The exit code is the number of frames the splitter refused (bad
//     checksum or an id outside the table).
'use strict';
const fs = require('fs');
const {
    MavLinkProtocolV1, MavLinkProtocolV2, MavLinkPacketSignature, MavLinkPacketSplitter, MavLinkPacketParser,
    minimal, common, ardupilotmega, uavionix, icarous,
} = require('node-mavlink');

const [mode, tableFile, framesFile, expectFile] = process.argv.slice(2);
const table = JSON.parse(fs.readFileSync(tableFile, 'utf8'));

// A fixed pseudo-random sequence, so that a failure can be replayed.
let state = 0x2545f491;
function random(n) {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state % n;
}

// A message class of raw payload bytes with the table's id, length and CRC_EXTRA.
function rawClass(row) {
    class Raw {}
    Raw.MSG_ID = row.id;
    Raw.MSG_NAME = `RAW_${row.id}`;
    Raw.PAYLOAD_LENGTH = row.max;
    Raw.MAGIC_NUMBER = row.crc;
    Raw.FIELDS = [{ name: 'bytes', offset: 0, extension: false, size: 1, type: 'uint8_t[]', length: row.max }];
    return Raw;
}

function emit() {
    const key = MavLinkPacketSignature.key('kestrow peer');
    const frames = [];
    const expect = [];
    let seq = 0;
    for (const row of table) {
        const Raw = rawClass(row);
        const variants = ['v2', 'v2signed'];
        if (row.id < 256) variants.push('v1');
        for (const variant of variants) {
            const message = new Raw();
            // Random bytes with a run of zeros at the end, which MAVLink 2 trims.
            const zeros = random(4) === 0 ? row.max : random(Math.min(row.max, 8) + 1);
            message.bytes = Array.from({ length: row.max }, (_, i) => (i >= row.max - zeros ? 0 : random(256)));
            const sysid = 1 + random(254), compid = random(256);
            seq = (seq + 1) & 0xff;
            let frame;
            if (variant === 'v1') {
                frame = new MavLinkProtocolV1(sysid, compid).serialize(message, seq);
            } else if (variant === 'v2') {
                frame = new MavLinkProtocolV2(sysid, compid).serialize(message, seq);
            } else {
                const protocol = new MavLinkProtocolV2(sysid, compid, MavLinkProtocolV2.IFLAG_SIGNED);
                frame = protocol.sign(protocol.serialize(message, seq), random(256), key, 1700000000000 + seq);
            }
            const v1 = variant === 'v1';
            const len = frame[1];
            const payload = frame.subarray(v1 ? 6 : 10, (v1 ? 6 : 10) + len);
            expect.push({
                msgid: row.id, version: v1 ? 1 : 2, seq, sysid, compid, signed: variant === 'v2signed',
                len, payload: payload.toString('hex'), frame: frame.toString('hex'),
            });
            frames.push(frame);
            if (random(3) === 0) {
                frames.push(Buffer.from(Array.from({ length: 1 + random(5) }, () => random(0xfd))));
            }
        }
    }
    fs.writeFileSync(framesFile, Buffer.concat(frames));
    fs.writeFileSync(expectFile, JSON.stringify(expect));
}

function judge() {
    const magicNumbers = Object.fromEntries(table.map(row => [String(row.id), row.crc]));
    const splitter = new MavLinkPacketSplitter({}, { magicNumbers });
    const reader = splitter.pipe(new MavLinkPacketParser());
    reader.on('data', packet => {
        const v2 = packet.header.magic === MavLinkProtocolV2.START_BYTE;
        console.log(JSON.stringify({
            msgid: packet.header.msgid, version: v2 ? 2 : 1, seq: packet.header.seq,
            sysid: packet.header.sysid, compid: packet.header.compid, signed: packet.signature !== null,
            payload: packet.payload.subarray(0, packet.header.payloadLength).toString('hex'),
        }));
    });
    reader.on('end', () => {
        // node-mavlink's own definitions (a later generation) against the table.
        const own = {};
        for (const module of [minimal, common, ardupilotmega, uavionix, icarous]) Object.assign(own, module.REGISTRY);
        const known = table.filter(row => own[row.id]);
        const disagree = known.filter(row => own[row.id].MAGIC_NUMBER !== row.crc).map(row => row.id);
        console.log(JSON.stringify({ known: known.length, disagree }));
        // Set, not exit(): what was written to a pipe is still going out.
        process.exitCode = Math.min(splitter.invalidPackages + splitter.unknownPackagesCount, 125);
    });
    splitter.end(fs.readFileSync(framesFile));
}

if (mode === 'emit') emit();
else if (mode === 'judge') judge();
else { console.error('usage: roundtrip.js emit|judge table.json frames.bin [expect.json]'); process.exit(2); }
