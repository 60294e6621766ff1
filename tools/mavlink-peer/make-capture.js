// Writes the MAVLink capture that the cloud simulator replays as a watched
// terminal's telemetry (tools/cloudsim/testdata/mavlink-capture.json):
// HEARTBEAT, ATTITUDE, GLOBAL_POSITION_INT and COMMAND_ACK frames, MAVLink v2
// and v1, serialised by node-mavlink, plus COMMAND_LONG frames for the uplink
// tests. Regenerate with:  npm ci && node make-capture.js [output]
'use strict';
const fs = require('fs');
const path = require('path');
const { MavLinkProtocolV1, MavLinkProtocolV2, minimal, common } = require('node-mavlink');

const out = process.argv[2] ||
    path.join(__dirname, '..', 'cloudsim', 'testdata', 'mavlink-capture.json');

const SYSID = 1, COMPID = 1; // the vehicle's autopilot
const v2 = new MavLinkProtocolV2(SYSID, COMPID);
const v1 = new MavLinkProtocolV1(SYSID, COMPID);
const gcs = new MavLinkProtocolV2(255, 190); // a ground station, for the uplink samples

function heartbeat() {
    const m = new minimal.Heartbeat();
    m.type = minimal.MavType.QUADROTOR;
    m.autopilot = minimal.MavAutopilot.PX4;
    m.baseMode = minimal.MavModeFlag.CUSTOM_MODE_ENABLED | minimal.MavModeFlag.SAFETY_ARMED;
    m.customMode = 0x00040000;
    m.systemStatus = minimal.MavState.ACTIVE;
    m.mavlinkVersion = 3;
    return m;
}

function attitude(i) {
    const m = new common.Attitude();
    m.timeBootMs = 1000 + i * 100;
    m.roll = 0.01 * i;
    m.pitch = -0.02 * i;
    m.yaw = 1.5 + 0.001 * i;
    m.rollspeed = 0.1;
    m.pitchspeed = -0.1;
    m.yawspeed = 0.05;
    return m;
}

function position(i) {
    const m = new common.GlobalPositionInt();
    m.timeBootMs = 1000 + i * 100;
    m.lat = 315000000 + i * 10;
    m.lon = 1214000000 - i * 10;
    m.alt = 120000 + i;
    m.relativeAlt = 50000 + i;
    m.vx = 100;
    m.vy = -50;
    m.vz = 0;
    m.hdg = 9000;
    return m;
}

function commandAck(command, result) {
    const m = new common.CommandAck();
    m.command = command;
    m.result = result;
    m.progress = 0;
    m.resultParam2 = 0;
    m.targetSystem = 255;
    m.targetComponent = 190;
    return m;
}

function commandLong(command, p1) {
    const m = new common.CommandLong();
    m.targetSystem = SYSID;
    m.targetComponent = COMPID;
    m.command = command;
    m.confirmation = 0;
    m._param1 = p1;
    m._param2 = 0; m._param3 = 0; m._param4 = 0; m._param5 = 0; m._param6 = 0; m._param7 = 0;
    return m;
}

const downlink = [];
let seq = 0;
function add(list, protocol, version, message) {
    const bytes = protocol.serialize(message, seq & 0xff);
    list.push({ seq: seq & 0xff, version, name: message.constructor.MSG_NAME,
                msgid: message.constructor.MSG_ID, hex: bytes.toString('hex') });
    seq++;
}
for (let i = 0; i < 12; i++) {
    const protocol = i % 4 === 3 ? v1 : v2;
    const version = protocol === v1 ? 1 : 2;
    if (i % 4 === 0) add(downlink, protocol, version, heartbeat());
    add(downlink, protocol, version, attitude(i));
    add(downlink, protocol, version, position(i));
    if (i === 5) add(downlink, protocol, version, commandAck(common.MavCmd.REQUEST_MESSAGE, common.MavResult.ACCEPTED));
}

const uplink = [];
seq = 0;
add(uplink, gcs, 2, commandLong(common.MavCmd.COMPONENT_ARM_DISARM, 1));
add(uplink, gcs, 2, commandLong(common.MavCmd.NAV_RETURN_TO_LAUNCH, 0));
add(uplink, new MavLinkProtocolV1(255, 190), 1, commandLong(common.MavCmd.COMPONENT_ARM_DISARM, 0));

const crcExtra = {};
for (const clazz of [minimal.Heartbeat, common.Attitude, common.GlobalPositionInt, common.CommandAck, common.CommandLong]) {
    crcExtra[clazz.MSG_ID] = clazz.MAGIC_NUMBER;
}

const capture = {
    generator: 'tools/mavlink-peer/make-capture.js with node-mavlink ' + require('node-mavlink/package.json').version,
    crcExtra,
    downlink,
    uplink,
};
fs.writeFileSync(out, JSON.stringify(capture, null, 1) + '\n');
console.log('wrote %d downlink and %d uplink frames to %s', downlink.length, uplink.length, out);
