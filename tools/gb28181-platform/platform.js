// A GB28181 platform simulator for the SIP tests, on the npm package "sip"
// (an independent SIP stack with its own parser, transactions and digest
// code). It is a registrar that challenges with digest authentication and
// verifies the answers itself, answers and sends MESSAGE, and calls the
// device with INVITE, ACK, BYE and CANCEL. A second stack on another port
// plays a stranger.
//
// It is driven through JSON lines: commands on stdin, reports on stdout.
//
//   -> {"ev":"ready","port":P,"strangerPort":Q}
//   <- {"cmd":"config", "realm", "user", "password", "qop":true|false,
//       "expires":S, "register":"digest"|"forbid"|"ignore",
//       "messages":"answer"|"ignore"|"forbid"}   forbid: 403 to every MESSAGE
//   -> {"ev":"configured"}
//   -> {"ev":"register", "callId", "cseq", "expires", "authorized":true|false|null,
//       "why", "nc", "status", "userAgent", "contact", "via"}
//   -> {"ev":"request", "method", "callId", "cseq", "body", "contentType", "status"}
//   <- {"cmd":"send", "id", "method", "to", "body", "contentType", "stranger":bool}
//   <- {"cmd":"invite", "id", "to", "sdp", "contentType", "ackAfter":N, "ackSdp", "stranger":bool}
//                                        ACK after N copies of the 200; without
//                                        an sdp the INVITE has no body, and the
//                                        ACK carries ackSdp when given
//   <- {"cmd":"bye", "id"}  <- {"cmd":"cancel", "id"}
//   <- {"cmd":"dialog", "id", "req", "method", "body", "contentType", "ackSdp"}
//                                        a request inside call `id` (INVITE: a
//                                        re-INVITE, ACKed when answered 2xx, the
//                                        ACK carrying ackSdp when given),
//                                        answered as {"ev":"answer","id":req,...}
//   -> {"ev":"answer", "id", "method", "status", "copy", "afterAck", "toTag", "contact",
//       "body", "allow", "accept", "warning"}
//   -> {"ev":"acked", "id"}
//   <- {"cmd":"restart", "refuse":S}     forgets every registration and nonce, as
//                                        a platform that restarted; from then on a
//                                        MESSAGE of a device that has not registered
//                                        again is answered S (403, 404; 0: 200)
'use strict';

const dgram = require('dgram');
const readline = require('readline');
const sip = require('sip');
const digest = require('sip/digest');

function report(o) {
  process.stdout.write(JSON.stringify(o) + '\n');
}

function unq(a) {
  if (typeof a === 'string' && a.length >= 2 && a[0] === '"' && a[a.length - 1] === '"')
    return a.substr(1, a.length - 2);
  return a;
}

// sip.create binds the port it is given (5060 when 0); bind port 0 instead
// and tell the stack its port once the socket listens.
function createStack(onRequest) {
  return new Promise((resolve, reject) => {
    // The stack takes requests to its own host name for its flow URIs, so it
    // names itself "localhost" (in Via) and sends to 127.0.0.1.
    const options = {address: '127.0.0.1', publicAddress: 'localhost', port: 1, tcp: false, udp: true};
    const original = dgram.createSocket;
    let socket = null;
    dgram.createSocket = function () {
      socket = original.apply(dgram, arguments);
      const bind = socket.bind;
      socket.bind = function (port, address) { return bind.call(socket, 0, address); };
      return socket;
    };
    let stack;
    try {
      stack = sip.create(options, onRequest);
    } finally {
      dgram.createSocket = original;
    }
    socket.on('error', reject);
    socket.on('listening', () => {
      options.port = socket.address().port;
      resolve({stack, port: options.port});
    });
  });
}

const config = {
  realm: '3402000000', user: '', password: '', qop: true, expires: 3600,
  register: 'digest', messages: 'answer',
};
const nonces = new Map(); // issued nonce -> last nonce count seen
const registered = new Set(); // user parts of the devices registered now
let refuseUnknown = 0; // status for a MESSAGE of a device not registered (0: none)
let platform, stranger;
const calls = new Map();

function userOf(header) {
  return header && header.uri ? (sip.parseUri(header.uri) || {}).user : undefined;
}

function answer(rq, status, extra) {
  const rs = sip.makeResponse(rq, status, extra && extra.reason);
  rs.headers.to = Object.assign({}, rq.headers.to, {params: Object.assign({tag: 'plat' + status}, rq.headers.to.params)});
  if (extra && extra.headers)
    Object.assign(rs.headers, extra.headers);
  platform.stack.send(rs);
  return rs;
}

function challenge(rq) {
  const nonce = require('crypto').randomBytes(12).toString('hex');
  nonces.set(nonce, 0);
  const h = {scheme: 'Digest', realm: '"' + config.realm + '"', nonce: '"' + nonce + '"', algorithm: 'MD5'};
  if (config.qop)
    h.qop = '"auth"';
  answer(rq, 401, {headers: {'www-authenticate': [h]}});
  return 401;
}

// Checks an Authorization the way RFC 2617 defines it, with the stack's
// own digest arithmetic; the reason when it does not hold.
function verify(rq) {
  const a = (rq.headers.authorization || [])[0];
  if (!a)
    return {fresh: true, why: 'no credentials'};
  const nonce = unq(a.nonce);
  if (!nonces.has(nonce))
    return {fresh: true, why: 'unknown nonce'};
  if (unq(a.realm) !== config.realm || unq(a.username) !== config.user)
    return {why: 'wrong realm or user'};
  if (unq(a.uri) !== rq.uri)
    return {why: 'uri ' + unq(a.uri) + ' is not the request URI ' + rq.uri};
  const qop = unq(a.qop);
  let nc;
  if (config.qop) {
    if (qop !== 'auth' || !a.nc || !a.cnonce)
      return {why: 'qop missing'};
    nc = parseInt(a.nc, 16);
    if (!(nc > nonces.get(nonce)))
      return {why: 'nonce count ' + a.nc + ' not above ' + nonces.get(nonce), nc: a.nc};
  }
  const expected = digest.calculateDigest({
    ha1: digest.calculateUserRealmPasswordHash(config.user, config.realm, config.password),
    nonce, nc: a.nc, cnonce: unq(a.cnonce), qop, method: rq.method, uri: unq(a.uri),
  });
  if (expected !== unq(a.response))
    return {why: 'response does not match', nc: a.nc};
  if (config.qop)
    nonces.set(nonce, nc);
  return {ok: true, nc: a.nc};
}

function onRegister(rq) {
  const r = {
    ev: 'register', callId: rq.headers['call-id'], cseq: rq.headers.cseq.seq,
    expires: rq.headers.expires !== undefined ? +rq.headers.expires : null,
    userAgent: rq.headers['user-agent'], contact: sip.stringifyUri((rq.headers.contact || [{}])[0].uri || ''),
    via: rq.headers.via[0].host + ':' + rq.headers.via[0].port,
  };
  if (config.register === 'ignore') {
    r.status = 0;
  } else if (config.register === 'forbid') {
    r.status = answer(rq, 403).status;
  } else {
    const v = verify(rq);
    r.authorized = v.fresh ? null : !!v.ok;
    r.why = v.why;
    r.nc = v.nc;
    if (v.fresh) {
      r.status = challenge(rq);
    } else if (!v.ok) {
      r.status = answer(rq, 403).status; // wrong credentials
    } else {
      const expires = r.expires === 0 ? 0 : config.expires;
      const contact = (rq.headers.contact || []).map(c => ({uri: c.uri, params: {expires}}));
      r.status = answer(rq, 200, {headers: {expires, contact}}).status;
      if (expires > 0)
        registered.add(userOf(rq.headers.from));
      else
        registered.delete(userOf(rq.headers.from));
    }
  }
  report(r);
}

function onRequest(rq, remote, who) {
  if (rq.method === 'REGISTER' && who === 'platform')
    return onRegister(rq);
  if (rq.method === 'ACK')
    return;
  const r = {
    ev: 'request', who, method: rq.method, callId: rq.headers['call-id'], cseq: rq.headers.cseq.seq,
    body: rq.content || '', contentType: rq.headers['content-type'] || '',
    source: remote.address + ':' + remote.port,
  };
  if (rq.method === 'BYE') {
    r.status = answer(rq, 200).status;
  } else if (rq.method === 'MESSAGE' && refuseUnknown && !registered.has(userOf(rq.headers.from))) {
    r.status = answer(rq, refuseUnknown).status;
  } else if (config.messages === 'answer') {
    r.status = answer(rq, 200).status;
  } else if (config.messages === 'forbid' && rq.method === 'MESSAGE') {
      r.status = answer(rq, 403).status;
  } else {
      r.status = 0;
  }
  report(r);
}

function request(method, to, extra) {
  const tag = require('crypto').randomBytes(6).toString('hex');
  return Object.assign({
    method, uri: to,
    headers: {
      to: {uri: to},
      from: {uri: 'sip:34020000002000000001@3402000000', params: {tag}},
      'call-id': require('crypto').randomBytes(10).toString('hex'),
      cseq: {method, seq: 1},
      contact: [{uri: 'sip:34020000002000000001@127.0.0.1:' + platform.port}],
      'max-forwards': 70,
    },
  }, extra || {});
}

// Header fields of an answer the tests read, as text ('' when absent).
function headersOf(rs) {
  const text = v => v === undefined ? '' : Array.isArray(v) ? v.join(', ') : String(v);
  return {allow: text(rs.headers.allow), accept: text(rs.headers.accept), warning: text(rs.headers.warning)};
}

function invite(cmd) {
  const rq = request('INVITE', cmd.to);
  if (cmd.sdp) {
    rq.headers['content-type'] = cmd.contentType || 'application/sdp';
    rq.content = cmd.sdp;
  }
  const call = {rq, copies: 0, acked: false, ackAfter: cmd.ackAfter || 1, cseq: rq.headers.cseq.seq};
  calls.set(cmd.id, call);
  const stack = cmd.stranger ? stranger : platform;
  stack.stack.send(rq, rs => {
    const r = Object.assign({ev: 'answer', id: cmd.id, method: 'INVITE', status: rs.status,
                             toTag: (rs.headers.to.params || {}).tag}, headersOf(rs));
    if (rs.status >= 200 && rs.status < 300) {
      call.ok = rs;
      r.copy = ++call.copies;
      r.afterAck = call.acked;
      r.contact = sip.stringifyUri(rs.headers.contact[0].uri);
      r.body = rs.content || '';
      report(r);
      if (!call.acked && call.copies >= call.ackAfter) {
        call.acked = true;
        const ack = {
          method: 'ACK', uri: rs.headers.contact[0].uri,
          headers: {
            to: rs.headers.to, from: rq.headers.from, 'call-id': rq.headers['call-id'],
            cseq: {method: 'ACK', seq: rq.headers.cseq.seq}, via: [], 'max-forwards': 70,
          },
        };
        if (cmd.ackSdp) {
          ack.headers['content-type'] = 'application/sdp';
          ack.content = cmd.ackSdp;
        }
        stack.stack.send(ack);
        report({ev: 'acked', id: cmd.id});
      }
      return;
    }
    report(r);
  });
}

// A request inside an established call, with the call's next CSeq.
function inCall(call, method) {
  const rs = call.ok;
  return {
    method, uri: rs.headers.contact[0].uri,
    headers: {
      to: rs.headers.to, from: call.rq.headers.from, 'call-id': call.rq.headers['call-id'],
      cseq: {method, seq: ++call.cseq}, contact: call.rq.headers.contact, 'max-forwards': 70,
    },
  };
}

function bye(cmd) {
  const rq = inCall(calls.get(cmd.id), 'BYE');
  const stack = cmd.stranger ? stranger : platform;
  stack.stack.send(rq, r => report({ev: 'answer', id: cmd.id + '-bye', method: 'BYE', status: r.status}));
}

function dialog(cmd) {
  const call = calls.get(cmd.id);
  const rq = inCall(call, cmd.method);
  if (cmd.body) {
    rq.headers['content-type'] = cmd.contentType || 'application/sdp';
    rq.content = cmd.body;
  }
  let acked = false;
  platform.stack.send(rq, rs => {
    if (rs.status < 200)
      return;
    if (rs.status < 300 && cmd.method === 'INVITE') {
      // Every copy of the 2xx gets its ACK; it is reported once.
      const ack = {
        method: 'ACK', uri: rs.headers.contact[0].uri,
        headers: {
          to: rs.headers.to, from: rq.headers.from, 'call-id': rq.headers['call-id'],
          cseq: {method: 'ACK', seq: rq.headers.cseq.seq}, via: [], 'max-forwards': 70,
        },
      };
      if (cmd.ackSdp) {
        ack.headers['content-type'] = 'application/sdp';
        ack.content = cmd.ackSdp;
      }
      platform.stack.send(ack);
      if (acked)
        return;
      acked = true;
    }
    report(Object.assign({ev: 'answer', id: cmd.req, method: cmd.method, status: rs.status,
                          body: rs.content || ''}, headersOf(rs)));
  });
}

function restart(cmd) {
  registered.clear();
  nonces.clear();
  refuseUnknown = cmd.refuse || 0;
  report({ev: 'restarted'});
}

function cancel(cmd) {
  const call = calls.get(cmd.id);
  const rq = {
    method: 'CANCEL', uri: call.rq.uri,
    headers: {
      via: [Object.assign({}, call.rq.headers.via[0])], to: call.rq.headers.to, from: call.rq.headers.from,
      'call-id': call.rq.headers['call-id'], cseq: {method: 'CANCEL', seq: call.rq.headers.cseq.seq},
      'max-forwards': 70,
    },
  };
  platform.stack.send(rq, r => report({ev: 'answer', id: cmd.id + '-cancel', method: 'CANCEL', status: r.status}));
}

function send(cmd) {
  const rq = request(cmd.method, cmd.to);
  if (cmd.body) {
    rq.headers['content-type'] = cmd.contentType || 'Application/MANSCDP+xml';
    rq.content = cmd.body;
  }
  const stack = cmd.stranger ? stranger : platform;
  stack.stack.send(rq, rs => {
    if (rs.status >= 200)
      report(Object.assign({ev: 'answer', id: cmd.id, method: cmd.method, status: rs.status}, headersOf(rs)));
  });
}

async function main() {
  platform = await createStack((rq, remote) => onRequest(rq, remote, 'platform'));
  stranger = await createStack((rq, remote) => onRequest(rq, remote, 'stranger'));
  report({ev: 'ready', port: platform.port, strangerPort: stranger.port});
  const lines = readline.createInterface({input: process.stdin});
  lines.on('line', line => {
    let cmd;
    try {
      cmd = JSON.parse(line);
    } catch (e) {
      report({ev: 'error', what: 'not JSON: ' + line});
      return;
    }
    try {
      switch (cmd.cmd) {
      case 'config': Object.assign(config, cmd); report({ev: 'configured'}); break;
      case 'send': send(cmd); break;
      case 'invite': invite(cmd); break;
      case 'bye': bye(cmd); break;
      case 'cancel': cancel(cmd); break;
      case 'dialog': dialog(cmd); break;
      case 'restart': restart(cmd); break;
      case 'quit': process.exit(0); break;
      default: report({ev: 'error', what: 'unknown command ' + cmd.cmd});
      }
    } catch (e) {
      report({ev: 'error', what: String(e && e.stack || e)});
    }
  });
  lines.on('close', () => process.exit(0));
}

main().catch(e => {
  report({ev: 'error', what: String(e && e.stack || e)});
  process.exit(1);
});
