#!/usr/bin/python3
"""Independent readers and writers of foreign files for the exchange tests.

Rows are printed in code page 1252 (what the engine speaks), one record per
line ending in \\x1e, values separated by \\x1f, so that the tests compare
bytes without a JSON parser:

  readers.py csv FILE SEPARATOR QUOTE   the rows as Python's csv module reads them
  readers.py dbf FILE                    the records as dbfread reads them
  readers.py xml FILE                    the ROW attributes of a data packet
  readers.py makedbf KIND CODEPAGE FILE  writes a fixture table with python3-dbf
                                         (KIND db3, fp or vfp) and prints nothing
"""
import sys

RS, FS = '\x1e', '\x1f'


def emit(rows):
    out = ''.join(FS.join(row) + RS for row in rows)
    sys.stdout.buffer.write(out.encode('cp1252', errors='replace'))


def text(v):
    import datetime
    import decimal
    if v is None:
        return ''
    if isinstance(v, bool):
        return 'True' if v else 'False'
    if isinstance(v, datetime.datetime):
        return v.strftime('%d.%m.%Y_%H:%M:%S.') + '%03d' % (v.microsecond // 1000)
    if isinstance(v, datetime.date):
        return v.strftime('%d.%m.%Y')
    if isinstance(v, (float, decimal.Decimal)):
        return repr(float(v))
    if isinstance(v, bytes):
        return v.decode('cp1252')
    return str(v)


def read_csv(path, separator, quote):
    import csv
    separator = '\t' if separator == 'tab' else separator
    with open(path, newline='', encoding='cp1252') as f:
        emit(csv.reader(f, delimiter=separator, quotechar=quote))


def read_dbf(path):
    import dbfread
    table = dbfread.DBF(path, char_decode_errors='strict')
    rows = [[f.name for f in table.fields]]
    rows += [[text(r[f.name]) for f in table.fields] for r in table]
    emit(rows)


def read_xml(path):
    import xml.etree.ElementTree as ET
    root = ET.parse(path).getroot()
    fields = root.findall('./METADATA/FIELDS/FIELD')
    names = [f.get('attrname') for f in fields]
    rows = [names, [f.get('fieldtype') + '|' + (f.get('WIDTH') or '') for f in fields]]
    rows += [[row.get(n) for n in names] for row in root.findall('./ROWDATA/ROW')]
    emit(rows)


def make_dbf(kind, codepage, path):
    import datetime
    import warnings
    warnings.simplefilter('ignore')
    import dbf
    if kind == 'vfp':
        fields = 'NAME C(20); QTY I; PRICE B; BORN D; OK L; NOTE M; STAMP T; CASH Y; CITY C(12)'
    else:
        fields = 'NAME C(20); QTY N(8,0); PRICE N(10,2); BORN D; OK L; NOTE M; CITY C(12)'
    t = dbf.Table(path, fields, dbf_type=kind, codepage=codepage)
    t.open(dbf.READ_WRITE)
    long_line = ' '.join('word%d' % i for i in range(40))
    rows = [
        ('Müller & "Co"', 5, 1.25, datetime.date(2001, 12, 24), True,
         'line one\r\nline two\r\n' + long_line, datetime.datetime(2001, 12, 24, 12, 30, 15), 12.5, 'Köln'),
        ('blank date', -6, -2.5, None, False, '', None, 0, 'Zürich'),
        ('gone', 7, 3.5, datetime.date(1999, 1, 2), True, 'deleted memo', None, 1, 'x'),
        ('last', 123456, 0.01, datetime.date(1900, 2, 28), False, 'x' * 1000, datetime.datetime(1970, 1, 1), 2, ''),
    ]
    for r in rows:
        if kind != 'vfp':
            r = r[:6] + r[8:]
        t.append(r)
    dbf.delete(t[2])
    t.close()


def main():
    cmd = sys.argv[1]
    if cmd == 'csv':
        read_csv(sys.argv[2], sys.argv[3], sys.argv[4])
    elif cmd == 'dbf':
        read_dbf(sys.argv[2])
    elif cmd == 'xml':
        read_xml(sys.argv[2])
    elif cmd == 'makedbf':
        make_dbf(sys.argv[2], sys.argv[3], sys.argv[4])
    else:
        sys.exit('unknown command ' + cmd)


if __name__ == '__main__':
    main()
