#!/usr/bin/env python3
# Writes the seed corpus of fuzz_gb28181_agent (record layout in
# fuzz_gb28181_agent.cpp): runs of datagrams that take each path of the
# agent once.
import os
import struct

HERE = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'agent')
DEV = 'sip:34020000001320000001@127.0.0.1:5060'


def record(text, flags=0):
    data = text.replace('\n', '\r\n').encode()
    return struct.pack('>BH', flags, len(data)) + data


def request(method, branch, callid, cseq, totag='', body='', ctype='Application/MANSCDP+xml', cseqm=None):
    to = f'<{DEV}>' + (f';tag={totag}' if totag else '')
    head = (f'{method} {DEV} SIP/2.0\n'
            f'Via: SIP/2.0/UDP 127.0.0.1:9;rport;branch={branch}\n'
            f'From: <sip:34020000002000000001@3402000000>;tag=plat\nTo: {to}\n'
            f'Call-ID: {callid}\nCSeq: {cseq} {cseqm or method}\n'
            f'Contact: <sip:34020000002000000001@127.0.0.1:9>\nMax-Forwards: 70\n')
    if body:
        head += f'Content-Type: {ctype}\n'
    # record() ends every line with CRLF: count the body that way.
    return head + f'Content-Length: {len(body.replace(chr(10), chr(13) + chr(10)).encode())}\n\n' + body


def catalog(sn):
    return ('<?xml version="1.0" encoding="GB2312"?>\n<Query>\n<CmdType>Catalog</CmdType>\n'
            f'<SN>{sn}</SN>\n<DeviceID>34020000001320000001</DeviceID>\n</Query>\n')


def offer(media):
    return ('v=0\no=34020000002000000001 0 0 IN IP4 127.0.0.1\ns=Play\nc=IN IP4 127.0.0.1\nt=0 0\n' + media)


PS = offer('m=video 9 RTP/AVP 96 98\na=recvonly\na=rtpmap:96 PS/90000\na=rtpmap:98 H264/90000\ny=0100000001\n')
TCP = offer('m=video 9 TCP/RTP/AVP 96\na=setup:active\na=connection:new\na=rtpmap:96 PS/90000\n')

seeds = {
    'catalog_query': [record(request('MESSAGE', 'z9hG4bKm1', 'q1', 1, body=catalog(17)))],
    'messages_refused': [
        record(request('MESSAGE', 'z9hG4bKm2', 'q2', 1, body='<Query><CmdType>DeviceInfo</CmdType></Query>')),
        record(request('MESSAGE', 'z9hG4bKm3', 'q3', 1, body=catalog(3), ctype='Application/xml')),
        record(request('MESSAGE', 'z9hG4bKm4', 'q4', 1, body=catalog(4)), flags=1),
        record(request('NOTIFY', 'z9hG4bKm5', 'q5', 1, body='<Notify><CmdType>Catalog</CmdType></Notify>'))],
    'invite_ack_bye': [
        record(request('INVITE', 'z9hG4bKi1', 'call1', 1, body=PS, ctype='application/sdp')),
        record(request('ACK', 'z9hG4bKa1', 'call1', 1, totag='@TT@'), flags=2),
        record(request('BYE', 'z9hG4bKb1', 'call1', 2, totag='@TT@'), flags=3),
        record(request('BYE', 'z9hG4bKb2', 'call1', 3, totag='@TT@'), flags=2)],
    'invite_tcp': [
        record(request('INVITE', 'z9hG4bKi2', 'call2', 1, body=TCP, ctype='application/sdp')),
        record(request('ACK', 'z9hG4bKa2', 'call2', 1, totag='@TT@'), flags=2)],
    'invite_refused': [
        record(request('INVITE', 'z9hG4bKi3', 'call3', 1)),
        record(request('INVITE', 'z9hG4bKi4', 'call4', 1, body='v=0\no=\n', ctype='application/sdp')),
        record(request('INVITE', 'z9hG4bKi5', 'call5', 1, body=offer('m=audio 9 RTP/AVP 8\na=rtpmap:8 PCMA/8000\n'),
                       ctype='application/sdp'))],
    'in_call': [
        record(request('INVITE', 'z9hG4bKi7', 'call7', 1, body=PS, ctype='application/sdp')),
        record(request('ACK', 'z9hG4bKa7', 'call7', 1, totag='@TT@'), flags=2),
        record(request('INVITE', 'z9hG4bKr7', 'call7', 2, totag='@TT@', body=PS.replace(' 0 0 IN', ' 0 1 IN'),
                       ctype='application/sdp')),
        record(request('ACK', 'z9hG4bKq7', 'call7', 2, totag='@TT@'), flags=2),
        record(request('INVITE', 'z9hG4bKs7', 'call7', 3, totag='@TT@', body=PS.replace('video 9 ', 'video 11 '),
                       ctype='application/sdp')),
        record(request('ACK', 'z9hG4bKs7', 'call7', 3, totag='@TT@')),
        record(request('INVITE', 'z9hG4bKt7', 'call7', 4, totag='@TT@')),
        record(request('INFO', 'z9hG4bKn7', 'call7', 5, totag='@TT@', body='PLAY MANSRTSP/1.0\nCSeq: 1\nRange: npt=now-\n',
                       ctype='Application/MANSRTSP'), flags=2),
        record(request('INFO', 'z9hG4bKp7', 'call7', 6, totag='@TT@', body='PAUSE MANSRTSP/1.0\nCSeq: 2\n',
                       ctype='Application/MANSRTSP')),
        record(request('INFO', 'z9hG4bKe7', 'call7', 7, totag='@TT@')),
        record(request('UPDATE', 'z9hG4bKu7', 'call7', 8, totag='@TT@')),
        record(request('INFO', 'z9hG4bKo7', 'other', 1, body='PLAY MANSRTSP/1.0\nCSeq: 3\n',
                       ctype='Application/MANSRTSP')),
        record(request('BYE', 'z9hG4bKb7', 'call7', 9, totag='@TT@'), flags=2)],
    'invite_cancel': [
        record(request('INVITE', 'z9hG4bKi6', 'call6', 1, body=PS, ctype='application/sdp')),
        record(request('CANCEL', 'z9hG4bKi6', 'call6', 1))],
}

os.makedirs(HERE, exist_ok=True)
for name, records in seeds.items():
    with open(os.path.join(HERE, name), 'wb') as f:
        f.write(b''.join(records))
