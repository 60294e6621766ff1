#!/usr/bin/env python3
"""Writes one face of an OpenType font collection (.ttc) as a font file of
its own: extract-face.py COLLECTION FAMILY OUTPUT.

The face is the one whose name table gives FAMILY as its family name (name
id 1, Windows English). Its tables are copied as they are and laid out one
after another; the head table's whole-file checksum adjustment is written
anew.
"""
import struct
import sys


def family_of(data, tables):
    offset, length = tables[b'name']
    _, count, strings = struct.unpack_from('>HHH', data, offset)
    for i in range(count):
        platform, encoding, language, name_id, size, start = struct.unpack_from('>HHHHHH', data, offset + 6 + 12 * i)
        if name_id == 1 and platform == 3 and language == 0x409:
            begin = offset + strings + start
            return data[begin:begin + size].decode('utf-16-be')
    return None


def checksum(block):
    block += b'\0' * (-len(block) % 4)
    return sum(struct.unpack('>%dI' % (len(block) // 4), block)) & 0xFFFFFFFF


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    source, family, output = sys.argv[1:]
    data = open(source, 'rb').read()
    tag, _, count = struct.unpack_from('>4sII', data, 0)
    if tag != b'ttcf':
        sys.exit('%s: not a font collection' % source)
    for face in struct.unpack_from('>%dI' % count, data, 12):
        version, num_tables = struct.unpack_from('>IH', data, face)
        records = [struct.unpack_from('>4sIII', data, face + 12 + 16 * i) for i in range(num_tables)]
        tables = {r[0]: (r[2], r[3]) for r in records}
        if family_of(data, tables) != family:
            continue
        # Offset table, table records, then the tables, each on a 4-byte boundary.
        search = 1
        selector = 0
        while search * 2 <= num_tables:
            search *= 2
            selector += 1
        header = struct.pack('>IHHHH', version, num_tables, search * 16, selector, num_tables * 16 - search * 16)
        position = 12 + 16 * num_tables
        directory = b''
        body = b''
        head_at = None
        for tag, check, offset, length in sorted(records):
            block = data[offset:offset + length]
            if tag == b'head':
                head_at = position + 8
                block = block[:8] + b'\0\0\0\0' + block[12:]
            directory += struct.pack('>4sIII', tag, checksum(block), position, length)
            block += b'\0' * (-length % 4)
            body += block
            position += len(block)
        font = bytearray(header + directory + body)
        if head_at is not None:
            struct.pack_into('>I', font, head_at, (0xB1B0AFBA - checksum(bytes(font))) & 0xFFFFFFFF)
        with open(output, 'wb') as out:
            out.write(font)
        return
    sys.exit('%s: no face of the family "%s"' % (source, family))


main()
