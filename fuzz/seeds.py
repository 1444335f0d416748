"""Writes the seed corpus and the dictionary of one fuzz target.

The programs, values and requests come from the reference cases
(tests/cases/*.jsonl) at each run, beside the hand-written inputs of
tests/fuzz/seeds/TARGET/; nothing generated is kept in the repository.

usage: seeds.py TARGET SEED_DIR DICT_FILE
"""

import hashlib
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent

JSON_TOKENS = ['{', '}', '[', ']', ':', ',', '"', 'true', 'false', 'null', '-0', '1e308', '\\u0000', '\\ud83d\\ude00']
VALUE_KEYS = ['shape', 'data', 'prototype', 'axis_names', 'axis_keys', 'rational', 'complex', 'infinity', 'nan']
REQUEST_KEYS = ['id', 'code', 'call', 'args', 'bindings', 'echo', 'timeout_ms', 'interrupt', 'case',
                'expected', 'expected_code', 'expected_output', 'expected_error', 'input']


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
    return found


def dictionary_entry(word):
    escaped = ''.join(c if 32 <= b < 127 and c not in '"\\' else '\\x%02X' % b
                      for b, c in ((b, chr(b)) for b in word.encode('utf-8')))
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
