#!/usr/bin/env python3
# Writes the seed corpus of fuzz_siplayer (record layout in fuzz_siplayer.cpp):
# runs of datagrams that reach each path of the SIP layer once.
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'siplayer')
DEV = 'sip:34020000001320000001@127.0.0.1:5062'


def record(text, flags=0):
    data = text.replace('\n', '\r\n').encode()
    return struct.pack('>BH', flags, len(data)) + data


def answer(status, method, branch, callid, cseq, extra=''):
    return (f'SIP/2.0 {status} Reason\n'
            f'Via: SIP/2.0/UDP 127.0.0.1:5062;rport=5062;branch={branch}\n'
            f'From: <{DEV}>;tag=dev\nTo: <{DEV}>;tag=plat\n'
            f'Call-ID: {callid}\nCSeq: {cseq} {method}\n{extra}Content-Length: 0\n\n')


def request(method, branch, callid, cseq, totag='', body='', ctype='application/sdp', extra='', cseqm=None):
    to = f'<{DEV}>' + (f';tag={totag}' if totag else '')
    head = (f'{method} {DEV} SIP/2.0\n'
            f'Via: SIP/2.0/UDP 127.0.0.1:9;rport;branch={branch}\n'
            f'From: <sip:34020000002000000001@3402000000>;tag=plat\nTo: {to}\n'
            f'Call-ID: {callid}\nCSeq: {cseq} {cseqm or method}\n'
            f'Contact: <sip:34020000002000000001@127.0.0.1:9>\nMax-Forwards: 70\n{extra}')
    if body:
        head += f'Content-Type: {ctype}\n'
    return head + f'Content-Length: {len(body)}\n\n' + body


SDP = 'v=0\no=- 0 0 IN IP4 127.0.0.1\ns=Play\nc=IN IP4 127.0.0.1\nt=0 0\nm=video 30000 RTP/AVP 96\na=rtpmap:96 PS/90000\n'

seeds = {
    'register_challenge_qop': [
        answer(401, 'REGISTER', '@RB@', '@RC@', 1,
               'WWW-Authenticate: Digest realm="3402000000", nonce="abc", qop="auth,auth-int", algorithm=MD5\n'),
        answer(200, 'REGISTER', '@RB@', '@RC@', 2, 'Contact: <sip:x@127.0.0.1>;expires=60\nExpires: 60\n')],
    'register_challenge_twice': [
        answer(401, 'REGISTER', '@RB@', '@RC@', 1, 'WWW-Authenticate: Digest realm="r", nonce="n1"\n'),
        answer(407, 'REGISTER', '@RB@', '@RC@', 2,
               'Proxy-Authenticate: Digest realm="r", nonce="n2", stale=true, algorithm=MD5-sess, qop="auth"\n'),
        answer(401, 'REGISTER', '@RB@', '@RC@', 3, 'WWW-Authenticate: Digest realm="r", nonce="n3"\n')],
    'register_forbidden': [answer(100, 'REGISTER', '@RB@', '@RC@', 1), answer(403, 'REGISTER', '@RB@', '@RC@', 1)],
    'message_answered': [answer(200, 'MESSAGE', '@MB@', '@MC@', 1), answer(200, 'MESSAGE', '@MB@', '@MC@', 1)],
    'message_failed': [answer(503, 'MESSAGE', '@MB@', '@MC@', 1)],
    'invite_ack_bye': [
        request('INVITE', 'z9hG4bKi1', 'call1', 1, body=SDP),
        request('INVITE', 'z9hG4bKi1', 'call1', 1, body=SDP),
        request('ACK', 'z9hG4bKa1', 'call1', 1, totag='@TT@'),
        request('INFO', 'z9hG4bKn1', 'call1', 2, totag='@TT@', body='x', ctype='Application/MANSRTSP'),
        request('BYE', 'z9hG4bKb0', 'call1', 3, totag='@TT@') ],
    'invite_refused_ack': [
        request('INVITE', 'z9hG4bKi2', 'call2', 1, body=SDP),
        request('ACK', 'z9hG4bKi2', 'call2', 1, totag='@TT@')],
    'invite_cancel': [
        request('INVITE', 'z9hG4bKi3', 'call3', 1, body=SDP),
        request('CANCEL', 'z9hG4bKi3', 'call3', 1),
        request('ACK', 'z9hG4bKi3', 'call3', 1, totag='@TT@')],
    'invite_reinvite_stranger_bye': [
        request('INVITE', 'z9hG4bKi4', 'call4', 1, body=SDP),
        request('ACK', 'z9hG4bKa4', 'call4', 1, totag='@TT@'),
        request('INVITE', 'z9hG4bKi5', 'call4', 2, totag='@TT@', body=SDP),
        request('BYE', 'z9hG4bKb4', 'call4', 3, totag='@TT@'),
        request('BYE', 'z9hG4bKb5', 'call4', 1, totag='@TT@')],
    'outside_dialog': [
        request('MESSAGE', 'z9hG4bKm1', 'm1', 1, body='<Query/>', ctype='Application/MANSCDP+xml'),
        request('MESSAGE', 'z9hG4bKm2', 'm2', 1, body='<Query/>'),
        request('OPTIONS', 'z9hG4bKo1', 'o1', 1),
        request('SUBSCRIBE', 'z9hG4bKs1', 's1', 1),
        request('FROB', 'z9hG4bKf1', 'f1', 1),
        request('BYE', 'z9hG4bKy1', 'y1', 1),
        request('CANCEL', 'z9hG4bKc1', 'c1', 1),
        request('MESSAGE', 'oldbranch', 'r1', 1, body='x')],
    'malformed': [
        request('MESSAGE', 'z9hG4bKx1', 'x1', 1, body='<Query/>', cseqm='INVITE'),
        request('MESSAGE', 'z9hG4bKx2', 'x2', 1, body='<Query/>').replace(' SIP/2.0\n', ' SIP/3.0\n', 1),
        request('MESSAGE', 'z9hG4bKx3', 'x3', 4294967296, body='<Query/>'),
        request('MESSAGE', 'z9hG4bKx4', 'x4', 1, body='<Query/>').replace('Content-Length: 8', 'Content-Length: 900'),
        request('MESSAGE', 'z9hG4bKx5', 'x5', 1, body='<Query/>').replace('Content-Length: 8', 'l: nine'),
        request('INVITE', 'z9hG4bKx6', 'x6', 1, body=SDP).replace(' SIP/2.0\n', ' sip/2.0\n', 1),
        request('ACK', 'z9hG4bKx6', 'x6', 1, totag='@TT@', cseqm='INVITE')],
    'malformed_headers': [
        request('MESSAGE', 'z9hG4bKh1', 'h1', 1, body='<Query/>').replace('From: <sip:34020000002000000001@3402000000>;tag=plat\n', ''),
        request('MESSAGE', 'z9hG4bKh2', 'h2', 1, body='<Query/>').replace('CSeq: 1 MESSAGE\n', ''),
        request('MESSAGE', 'z9hG4bKh3', 'h3', 1, body='<Query/>').replace('Max-Forwards: 70', 'Max-Forwards 70'),
        request('MESSAGE', 'z9hG4bKh4', 'h4', 1, body='<Query/>').replace('Max-Forwards: 70', 'Max-Forwards: 7\x000'),
        request('MESSAGE', 'z9hG4bKh5', 'h5', 1, body='<Query/>', extra='From: <sip:x@y>;tag=2\n'),
        request('MESSAGE', 'z9hG4bKh6', 'h6', 1, body='<Query/>', extra='i: other\n'),
        request('MESSAGE', 'z9hG4bKh7', 'h7', 1, body='<Query/>').replace('From: <sip:', 'From: <<<sip:'),
        request('MESSAGE', 'z9hG4bKh8', 'h8', 1, body='<Query/>').replace('Via: ', 'X-Via: ')],
    'unacceptable': [
        request('MESSAGE', 'z9hG4bKu1', 'u1', 1, body='<Query/>', extra='Require: 100rel, foo\nRequire: bar\n'),
        request('MESSAGE', 'z9hG4bKu2', 'u2', 1, body='<Query/>', extra='Content-Encoding: gzip\n'),
        request('MESSAGE', 'z9hG4bKu3', 'u3', 1, body='<Query/>').replace(DEV, 'tel:+861012345678', 1),
        request('MESSAGE', 'z9hG4bKu4', 'u4', 1, body='<Query/>').replace(DEV, 'sip:other@127.0.0.1', 1),
        request('INVITE', 'z9hG4bKu5', 'u5', 1, body=SDP).replace('Contact: <sip:34020000002000000001@127.0.0.1:9>\n', ''),
        request('INVITE', 'z9hG4bKu6', 'u6', 1, body=SDP, extra='Require: 100rel\n'),
        request('CANCEL', 'z9hG4bKu6', 'u6', 1, extra='Require: foo\n')],
    'in_dialog': [
        request('INVITE', 'z9hG4bKi6', 'call6', 1, body=SDP),
        request('ACK', 'z9hG4bKa6', 'call6', 1, totag='@TT@'),
        request('OPTIONS', 'z9hG4bKo6', 'call6', 2, totag='@TT@'),
        request('UPDATE', 'z9hG4bKu6', 'call6', 3, totag='@TT@'),
        request('FROB', 'z9hG4bKf6', 'call6', 4, totag='@TT@'),
        request('INVITE', 'z9hG4bKr6', 'call6', 5, totag='@TT@', body=SDP),
        request('INVITE', 'z9hG4bKs6', 'call6', 6, totag='@TT@', body=SDP),
        request('CANCEL', 'z9hG4bKr6', 'call6', 5, totag='@TT@'),
        request('INVITE', 'z9hG4bKt6', 'call6', 7, totag='@TT@', body=SDP),
        request('ACK', 'z9hG4bKq6', 'call6', 7, totag='@TT@'),
        request('BYE', 'z9hG4bKb6', 'call6', 8, totag='@TT@')],
    'garbage': ['\x00\x01\x02', 'SIP/2.0 200 OK\nVia: \n\n', 'INVITE sip:x SIP/2.0\nVia: SIP/2.0/UDP h\nCSeq: 1\n\n',
                'MESSAGE sip:a@b SIP/2.0\nContent-Length: 999999\n\nabc'],
}


def main():
    os.makedirs(HERE, exist_ok=True)
    for name, datagrams in seeds.items():
        flags = [0] * len(datagrams)
        if name.startswith('invite_ack'):
            flags = [2] * len(datagrams)
        if name == 'invite_reinvite_stranger_bye':
            flags = [2, 2, 2, 1, 0]
        if name == 'invite_cancel':
            flags[0] = 8
        if name == 'outside_dialog':
            flags[1] = 1
        if name == 'in_dialog':
            flags = [2] * len(datagrams)
            flags[5] = 8  # the first re-INVITE waits
        with open(os.path.join(HERE, name), 'wb') as f:
            for text, fl in zip(datagrams, flags):
                f.write(record(text, fl))


if __name__ == "__main__":
    main()
