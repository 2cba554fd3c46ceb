#!/usr/bin/env python3
"""Writes a QZ archive: make_qz.py OUT MEMBER-FILE...  (members named by their base name)."""
import os, struct, sys

def build(members):
    entries = b''
    for name, _ in members:
        n = name.encode('cp1252') + b'\0'
        entries += b'\0\0\0\0' + n.ljust(max(13, len(n)), b'\0')
    out = bytearray(struct.pack('<H', len(entries)) + entries)
    pos = 2
    for i, (name, data) in enumerate(members):
        offset = len(out)
        struct.pack_into('<I', out, pos, offset)
        n = name.encode('cp1252') + b'\0'
        pos += 4 + max(13, len(n))
        out += struct.pack('<I', len(data)) + data
    return bytes(out)

if __name__ == '__main__':
    members = [(os.path.basename(p), open(p, 'rb').read()) for p in sys.argv[2:]]
    open(sys.argv[1], 'wb').write(build(members))
