#!/usr/bin/python3
"""Writes the seed inputs of the dbase and textfile fuzz targets.

The dBase images are laid out here byte by byte (the layouts the reader
accepts and some damaged ones); nothing comes from other programs.
Usage: make_exchange_corpus.py <tests/fuzz/corpus directory>
"""
import os
import struct
import sys


def dbf(version, fields, records, count=None, header_extra=b'', lang=0x03, record_length=None):
    """fields: (name, type, length, decimals, flags); records: bytes without the deletion flag."""
    header_length = 32 + 32 * len(fields) + 1 + len(header_extra)
    length = record_length or 1 + sum(f[2] for f in fields)
    n = len(records) if count is None else count
    out = bytearray(struct.pack('<BBBBIHH', version, 124, 12, 14, n, header_length, length))
    out += bytes(17) + bytes([lang]) + bytes(2)
    offset = 1
    for name, typ, size, dec, flags in fields:
        out += name.encode().ljust(11, b'\0') + typ.encode() + struct.pack('<I', offset)
        out += bytes([size, dec, flags]) + bytes(13)
        offset += size
    out += b'\x0d' + header_extra
    for deleted, rec in records:
        out += (b'*' if deleted else b' ') + rec
    return bytes(out + b'\x1a')


def dbt3(memos):
    blocks = [bytes(512)]
    for m in memos:
        data = m + b'\x1a\x1a'
        data += b'\x1a' * (-len(data) % 512)
        blocks.append(data)
    out = b''.join(blocks)
    return struct.pack('<I', len(out) // 512) + out[4:]


def fpt(memos, block=64):
    out = bytearray(512)
    refs = []
    for m in memos:
        refs.append(len(out) // block)
        data = struct.pack('>II', 1, len(m)) + m
        out += data + bytes(-len(data) % block)
    out[0:4] = struct.pack('>I', len(out) // block)
    out[6:8] = struct.pack('>H', block)
    return bytes(out), refs


def fuzz_input(flags, table, memo=b''):
    return bytes([flags]) + struct.pack('<I', len(table)) + table + memo


def main(root):
    d = os.path.join(root, 'dbase')
    os.makedirs(d, exist_ok=True)
    fields3 = [('NAME', 'C', 10, 0, 0), ('QTY', 'N', 6, 0, 0), ('PRICE', 'N', 8, 2, 0),
               ('BORN', 'D', 8, 0, 0), ('OK', 'L', 1, 0, 0), ('NOTE', 'M', 10, 0, 0)]
    recs3 = [(False, b'M\xfcller    ' + b'    -5' + b'    1.25' + b'20011224' + b'T' + b'         1'),
             (True, b'gone      ' + b'     7' + b'    3.50' + b'19990102' + b'F' + b'          '),
             (False, b'blank     ' + b'   123' + b'    0.01' + b'        ' + b'?' + b'         2')]
    memo3 = dbt3([b'line one\r\nline two ' + b'word ' * 30, b'x' * 510])
    seeds = {
        'db3_memo': fuzz_input(1, dbf(0x83, fields3, recs3), memo3),
        'db3_no_memo': fuzz_input(0, dbf(0x03, fields3[:5], [(d_, r[:33]) for d_, r in recs3], lang=0x01)),
        'db3_memo_past_end': fuzz_input(1, dbf(0x83, fields3, [(False, recs3[0][1][:-10] + b'    999999')]), memo3),
        'db3_memo_garbage': fuzz_input(1, dbf(0x83, fields3, [(False, recs3[0][1][:-10] + b'  12ab5678')]), memo3),
        'db3_count_too_big': fuzz_input(1, dbf(0x83, fields3, recs3, count=1000000), memo3),
        'db3_record_length_wrong': fuzz_input(1, dbf(0x83, fields3, recs3, record_length=40), memo3),
        'db3_header_cut': fuzz_input(0, dbf(0x03, fields3, recs3)[:40]),
        'unknown_version': fuzz_input(0, dbf(0x04, fields3[:5], [])),
    }
    memo_fp, refs = fpt([b'fox memo\r\ntext', b'y' * 300])
    fields_fp = [('NAME', 'C', 10, 0, 0), ('PRICE', 'F', 8, 2, 0), ('NOTE', 'M', 10, 0, 0)]
    recs_fp = [(False, b'fox       ' + b'    2.50' + b'%10d' % refs[0]),
               (False, b'hound     ' + b'   -1.00' + b'%10d' % refs[1])]
    seeds['foxpro_fpt'] = fuzz_input(3, dbf(0xF5, fields_fp, recs_fp, header_extra=bytes(263), lang=0x02), memo_fp)
    bad_fpt = bytearray(memo_fp)
    bad_fpt[refs[0] * 64 + 4:refs[0] * 64 + 8] = struct.pack('>I', 0x7fffffff)
    seeds['foxpro_fpt_length_past_end'] = fuzz_input(3, dbf(0xF5, fields_fp, recs_fp, header_extra=bytes(263)),
                                                     bytes(bad_fpt))
    fields_vfp = [('QTY', 'I', 4, 0, 0), ('PRICE', 'B', 8, 0, 0), ('CASH', 'Y', 8, 0, 0),
                  ('STAMP', 'T', 8, 0, 0), ('NOTE', 'M', 4, 0, 0), ('_NullFlags', '0', 1, 0, 5)]
    rec_vfp = (struct.pack('<i', -42) + struct.pack('<d', 1.5) + struct.pack('<q', 125000) +
               struct.pack('<ii', 2452268, 45015123) + struct.pack('<I', refs[1]) + b'\0')
    seeds['vfp_binary_columns'] = fuzz_input(3, dbf(0x30, fields_vfp, [(False, rec_vfp)], header_extra=bytes(263)),
                                             memo_fp)
    for name, data in seeds.items():
        with open(os.path.join(d, name), 'wb') as f:
            f.write(data)

    t = os.path.join(root, 'textfile')
    os.makedirs(t, exist_ok=True)
    texts = {
        'names_semicolon': b'";\x01' + b'Name;Amount;Notes\r\n"M\xfcller ""Co""";12.5;"two\r\nlines"\r\nplain;-1;\r\n',
        'comma_apostrophe': b"',\x00" + b"a,'b,c','it''s'\nd,e\n\n",
        'no_quote_tabs': b'\x00\t\x02' + b'a\tb\tc\r1\t2\r\x00zero\t\r',
        'unclosed_quote': b'";\x00' + b'a;"open value\r\nnext;line\r\n',
        'short_and_long_rows': b'";\x00' + b'a;b;c\n1\n1;2;3;4;5\n   ;  "x"  tail ;\n',
    }
    for name, data in texts.items():
        with open(os.path.join(t, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main(sys.argv[1])
