"""Writes the seed corpus and the dictionary of one fuzz target.

The programs, values and requests come from the reference cases
(tests/cases/*.jsonl) at each run, beside the hand-written inputs of
tests/fuzz/seeds/TARGET/; nothing generated is kept in the repository.

usage: seeds.py TARGET SEED_DIR DICT_FILE
"""

import hashlib
import json
import pathlib
import struct
import sys
import zlib

ROOT = pathlib.Path(__file__).resolve().parent.parent

JSON_TOKENS = ['{', '}', '[', ']', ':', ',', '"', 'true', 'false', 'null', '-0', '1e308', '\\u0000', '\\ud83d\\ude00']
VALUE_KEYS = ['shape', 'data', 'prototype', 'axis_names', 'axis_keys', 'rational', 'complex', 'infinity', 'nan']
READER_TOKENS = ['Infinity', 'NaN', '0x', '//', '/*', ',\n', '\r\n', '""', '<?xml ', '<!--', '-->', '<![CDATA[',
                 ']]>', '</', '/>', '&amp;', '&#x', 'xmlns:', 'xmlns="']
PICTURE_WORDS = [b'IHDR', b'PLTE', b'IDAT', b'IEND', b'tRNS', b'zTXt', b'iCCP', b'sBIT', b'\xff\xd8\xff', b'\xff\xc0',
                 b'\xff\xc2', b'\xff\xc4', b'\xff\xda', b'\xff\xdb', b'\xff\xd9']
REQUEST_KEYS = ['id', 'code', 'call', 'args', 'bindings', 'echo', 'timeout_ms', 'interrupt', 'case',
                'expected', 'expected_code', 'expected_output', 'expected_error', 'input']
# The kernel's wire: ZMTP command names and properties as they stand in a frame, Jupyter's parts.
ZMTP_WORDS = ['\x7f\x03\x01NULL', '\x05READY', '\x0bSocket-Type', '\x08Identity', '\x04PING', '\x04PONG',
              '\x05ERROR', '\x09SUBSCRIBE', '\x06CANCEL', 'DEALER', 'ROUTER', 'XPUB']
WIRE_WORDS = ['<IDS|MSG>', '"msg_id"', '"msg_type"', '"session"', '"username"', '"date"', '"version"',
              '"execute_request"']


def cases():
    for path in sorted((ROOT / 'tests/cases').glob('*.jsonl')):
        for line in path.read_text(encoding='utf-8').splitlines():
            if line.strip():
                yield line, json.loads(line)


def dumps(value):
    return json.dumps(value, ensure_ascii=False)


def programs():
    for _, case in cases():
        for key in ('code', 'expected_code'):
            if isinstance(case.get(key), str):
                yield case[key]


def glyphs():
    """Every character beyond ASCII that a program of the cases writes."""
    return sorted({c for text in programs() for c in text if ord(c) > 127})


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png(width, height, depth, colour, samples, interlaced):
    """A small PNG of made-up samples, each row under a different filter."""
    def chunk(kind, body):
        return struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    raw = bytearray()
    for x0, y0, dx, dy in ADAM7 if interlaced else [(0, 0, 1, 1)]:
        columns, rows = -(-(width - x0) // dx), -(-(height - y0) // dy)
        for n in range(rows if columns > 0 else 0):
            raw.append(n % 5)
            raw += bytes((n * 31 + k * 7) % 256 for k in range(-(-columns * samples * depth // 8)))
    extra = b''
    if colour == 3:
        extra = chunk(b'PLTE', bytes(range(256)) * 3) + chunk(b'tRNS', bytes(range(0, 256, 2)))
    header = struct.pack('>IIBBBBB', width, height, depth, colour, 0, 0, int(interlaced))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', header) + extra + chunk(b'IDAT', zlib.compress(bytes(raw)))
            + chunk(b'IEND', b''))


def pngs():
    for depth, colour, samples in [(8, 0, 1), (16, 0, 1), (1, 0, 1), (4, 0, 1), (8, 2, 3), (16, 2, 3), (8, 4, 2),
                                   (8, 6, 4), (16, 6, 4), (8, 3, 1)]:
        for interlaced in (False, True):
            yield png(5, 3, depth, colour, samples, interlaced)


def inputs(target):
    if target in ('syntax', 'eval'):
        yield from programs()
    elif target == 'json':
        yield from (line for line, _ in cases())
    elif target == 'value_json':
        yield from (dumps(case['expected']) for _, case in cases() if 'expected' in case)
    elif target == 'worker_line':
        for n, (_, case) in enumerate(cases()):
            yield dumps({'id': n, 'code': case['code']})
            yield dumps({'id': n, 'case': case})
    elif target == 'readers':
        # The first byte picks the reader (fuzz/readers.cpp): every JSON program takes each line.
        # The first byte picks the program of fuzz/readers.cpp; the JSON ones (0 to 2) take the case lines.
        for n, (line, _) in enumerate(cases()):
            yield bytes([n % 3]) + line.encode('utf-8')
    elif target == 'pictures':
        yield from pngs()
    hand = ROOT / 'tests/fuzz/seeds' / target
    if hand.is_dir():
        for path in sorted(hand.iterdir()):
            yield path.read_bytes()


def words(target):
    found = []
    if target in ('syntax', 'eval', 'worker_line'):
        found += glyphs()
    if target in ('json', 'value_json', 'worker_line'):
        found += JSON_TOKENS
    if target in ('value_json', 'worker_line'):
        found += ['"%s"' % k for k in VALUE_KEYS]
    if target == 'worker_line':
        found += ['"%s"' % k for k in REQUEST_KEYS]
    if target == 'zmtp':
        found += ZMTP_WORDS
    if target == 'jupyter_wire':
        found += JSON_TOKENS + WIRE_WORDS
    if target == 'readers':
        found += JSON_TOKENS + READER_TOKENS
    if target == 'pictures':
        found += PICTURE_WORDS
    return found


def dictionary_entry(word):
    raw = word if isinstance(word, bytes) else word.encode('utf-8')
    escaped = ''.join(c if 32 <= b < 127 and c not in '"\\' else '\\x%02X' % b for b, c in ((b, chr(b)) for b in raw))
    return '"%s"' % escaped


def main(target, seed_dir, dict_file):
    seed_dir = pathlib.Path(seed_dir)
    seed_dir.mkdir(parents=True, exist_ok=True)
    count = 0
    for data in inputs(target):
        if isinstance(data, str):
            data = data.encode('utf-8')
        (seed_dir / hashlib.sha1(data).hexdigest()).write_bytes(data)
        count += 1
    pathlib.Path(dict_file).write_text(''.join(dictionary_entry(w) + '\n' for w in words(target)))
    print('%d seeds for %s' % (count, target))


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__.strip().splitlines()[-1])
    main(*sys.argv[1:])
