#!/usr/bin/env python3
"""Writes locale_table.inc: the LC_TIME texts of every locale in the GNU C
library's collection (Debian's `locales` package, /usr/share/i18n/locales),
so that no compiled locale is needed at run time.

    python3 src/date/generate_locale_table.py [LOCALES_DIR] > src/date/locale_table.inc
"""

import pathlib
import re
import sys

KEYS = ["abday", "day", "abmon", "mon", "ab_alt_mon", "alt_mon", "am_pm",
        "d_t_fmt", "d_fmt", "t_fmt", "t_fmt_ampm"]
COUNTS = {"abday": 7, "day": 7, "abmon": 12, "mon": 12, "ab_alt_mon": 12, "alt_mon": 12, "am_pm": 2}
SKIPPED = {"i18n"}  # a template the real locales copy from, not a name of its own


class Source:
    def __init__(self, path):
        self.name = path.name
        text = path.read_text(encoding="utf-8", errors="strict")
        self.comment, self.escape = "#", "\\"
        for line in text.splitlines():
            m = re.match(r"^(comment_char|escape_char)\s+(\S)\s*$", line)
            if m:
                setattr(self, "comment" if m.group(1) == "comment_char" else "escape", m.group(2))
        self.lines = self.logical_lines(text)

    def logical_lines(self, text):
        out, pending = [], ""
        for raw in text.splitlines():
            line = raw.rstrip()
            if line.startswith(self.comment) and not pending:
                continue
            if line.endswith(self.escape) and not line.endswith(self.escape * 2):
                pending += line[:-1]
                continue
            out.append(pending + line)
            pending = ""
        if pending:
            out.append(pending)
        return out

    def lc_time(self):
        inside, body = False, []
        for line in self.lines:
            stripped = line.strip()
            if stripped == "LC_TIME":
                inside = True
            elif stripped == "END LC_TIME":
                return body
            elif inside and stripped and not stripped.startswith(self.comment):
                body.append(stripped)
        return None

    def strings(self, value):
        """The quoted strings of a value, with <Uxxxx> symbols and escapes resolved."""
        out, i = [], 0
        while i < len(value):
            if value[i] != '"':
                i += 1
                continue
            i += 1
            s = []
            while value[i] != '"':
                c = value[i]
                if c == self.escape:
                    s.append(value[i + 1])
                    i += 2
                elif c == "<":
                    end = value.index(">", i)
                    sym = value[i + 1:end]
                    if not re.fullmatch(r"U[0-9A-Fa-f]{4,8}", sym):
                        raise ValueError(f"{self.name}: symbol <{sym}>")
                    s.append(chr(int(sym[1:], 16)))
                    i = end + 1
                else:
                    s.append(c)
                    i += 1
            out.append("".join(s))
            i += 1
        return out


def read_all(folder):
    sources = {p.name: Source(p) for p in sorted(folder.iterdir()) if p.is_file()}
    fields = {}

    def resolve(name, depth=0):
        if name in fields:
            return fields[name]
        body = sources[name].lc_time()
        if body is None or depth > 8:
            raise ValueError(f"{name}: no LC_TIME to copy")
        got = {}
        for line in body:
            key = line.split()[0]
            value = line[len(key):].strip()
            if key == "copy":
                got.update(resolve(sources[name].strings(value)[0], depth + 1))
            elif key in KEYS:
                got[key] = sources[name].strings(value)
        fields[name] = got
        return got

    table = {}
    for name, src in sources.items():
        if name in SKIPPED or src.lc_time() is None:
            continue
        table[name] = finish(name, dict(resolve(name)))
    return table


def finish(name, f):
    # The defaults the C library's locale compiler gives to fields a locale leaves out.
    f.setdefault("ab_alt_mon", f.get("abmon"))
    f.setdefault("alt_mon", f.get("mon"))
    f.setdefault("am_pm", ["", ""])
    for key in ("d_t_fmt", "d_fmt", "t_fmt"):
        f.setdefault(key, [""])
    if "t_fmt_ampm" not in f:
        f["t_fmt_ampm"] = f["t_fmt"] if f["am_pm"] == ["", ""] else ["%I:%M:%S %p"]
    for key in KEYS:
        want = COUNTS.get(key, 1)
        if f.get(key) is None or len(f[key]) != want:
            raise ValueError(f"{name}: {key} has {f.get(key)}")
    return f


def literal(s):
    out = []
    for ch in s:
        if ch in '"\\':
            out.append("\\" + ch)
        elif ord(ch) < 0x20 or ch == "?":
            out.append(f"\\{ord(ch):03o}")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def main():
    folder = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else "/usr/share/i18n/locales")
    table = read_all(folder)
    distinct, index, names = [], {}, []
    for name in sorted(table, key=lambda n: n.encode()):
        key = tuple(tuple(table[name][k]) for k in KEYS)
        if key not in index:
            index[key] = len(distinct)
            distinct.append(key)
        names.append((name, index[key]))
    w = sys.stdout.write
    w("// Generated by src/date/generate_locale_table.py from the GNU C library's locale\n")
    w("// sources (Debian's locales package); do not edit.\n")
    w(f"inline constexpr DateLocale DATE_LOCALES[{len(distinct)}] = {{\n")
    for key in distinct:
        w("    {")
        w(", ".join("{" + ", ".join(literal(s) for s in field) + "}" if len(field) > 1 else literal(field[0])
                    for field in key))
        w("},\n")
    w("};\n")
    w(f"inline constexpr DateLocaleName DATE_LOCALE_NAMES[{len(names)}] = {{\n")
    for name, i in names:
        w(f"    {{{literal(name)}, {i}}},\n")
    w("};\n")


if __name__ == "__main__":
    main()
