"""Pictures against Pillow: our PNG and JPEG read back by Pillow, and PNGs and
JPEGs from Pillow (and from a small writer of our own for the colour types and
depths Pillow does not write) read by •image."""

import io
import os
import struct
import subprocess
import sys
import zlib

import numpy as np
import pytest

from kavrel import _core

Image = pytest.importorskip("PIL.Image")


def run(code, session=None):
    r = (session or _core._Session()).eval(code=code, echo=False)
    if r["error"] is not None:
        return ("ERROR", r["error"]["kind"], r["error"]["message"])
    return r["value"]


def array(value):
    p = value.parts()
    data = [x["atom"] if isinstance(x, dict) else x for x in p["data"]]
    return np.array(data, dtype=np.float64).reshape(p["shape"])


def message(code):
    r = run(code)
    assert isinstance(r, tuple), code
    return r[1:]


def kvr_picture(samples):
    """A KVR expression for a float array."""
    shape = " ".join(str(d) for d in samples.shape)
    return f"({shape}⍴{' '.join(repr(float(x)).replace('-', '¯') for x in samples.ravel())})"


def kvr_bytes(data):
    return "(" + " ".join(str(b) for b in data) + ")" if len(data) != 1 else f"(,{data[0]})"


def decoded(data):
    return array(run(f"•image {kvr_bytes(data)}"))


def unit(k, bits):
    """The decoder's value of a sample: the single-precision quotient, widened."""
    return (np.asarray(k, dtype=np.float32) / np.float32(2 ** bits - 1)).astype(np.float64)


# ---- a small PNG writer: any colour type and depth, optionally interlaced


def chunk(kind, body):
    return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))


def pack_row(samples, bits):
    if bits == 16:
        return b"".join(struct.pack(">H", int(s)) for s in samples)
    if bits == 8:
        return bytes(int(s) for s in samples)
    out, acc, n = bytearray(), 0, 0
    for s in samples:
        acc, n = (acc << bits) | int(s), n + bits
        if n == 8:
            out.append(acc)
            acc, n = 0, 0
    if n:
        out.append(acc << (8 - n))
    return bytes(out)


ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def png_bytes(pixels, colour, bits, interlaced=False, extra=b""):
    """pixels: rows × columns × samples-per-pixel integers (palette indices for colour 3)."""
    rows, cols = pixels.shape[:2]
    flat = pixels.reshape(rows, cols, -1)
    raw = bytearray()
    passes = ADAM7 if interlaced else [(0, 0, 1, 1)]
    for x0, y0, dx, dy in passes:
        for y in range(y0, rows, dy):
            line = flat[y, x0::dx].ravel()
            if len(line):
                raw += b"\x00" + pack_row(line, bits)
    header = struct.pack(">IIBBBBB", cols, rows, bits, colour, 0, 0, int(interlaced))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + extra + chunk(b"IDAT", zlib.compress(bytes(raw)))
            + chunk(b"IEND", b""))


RNG = np.random.default_rng(1726)

# (colour type, depth, samples per pixel): grey, RGB, grey and alpha, RGBA at 8 and 16 bits; low-bit grey.
LAYOUTS = [(0, 8, 1), (0, 16, 1), (2, 8, 3), (2, 16, 3), (4, 8, 2), (4, 16, 2), (6, 8, 4), (6, 16, 4),
           (0, 1, 1), (0, 2, 1), (0, 4, 1)]


@pytest.mark.parametrize("interlaced", [False, True])
@pytest.mark.parametrize("colour,bits,channels", LAYOUTS)
def test_png_layouts_decode_exactly(colour, bits, channels, interlaced):
    k = RNG.integers(0, 2 ** bits, size=(7, 11, channels))
    got = decoded(png_bytes(k, colour, bits, interlaced))
    # Low-bit grey is widened to 8 bits by repeating its bit pattern.
    want = unit(k * (255 // (2 ** bits - 1)), 8) if bits < 8 else unit(k, bits)
    assert got.shape == ((7, 11) if channels == 1 else (7, 11, channels))
    assert np.array_equal(got, want.reshape(got.shape))


def test_palette_with_transparency_expands_to_rgba():
    palette = np.array([[255, 0, 0], [0, 128, 255], [10, 20, 30]])
    alpha = bytes([0, 200])  # the third entry is opaque
    index = RNG.integers(0, 3, size=(5, 6, 1))
    data = png_bytes(index, 3, 8, extra=chunk(b"PLTE", bytes(palette.ravel().tolist())) + chunk(b"tRNS", alpha))
    want = np.concatenate([palette[index[..., 0]], np.array([0, 200, 255])[index]], axis=2)
    assert np.array_equal(decoded(data), unit(want, 8))
    assert np.array_equal(np.asarray(Image.open(io.BytesIO(data)).convert("RGBA")), want)


@pytest.mark.parametrize("mode", ["L", "LA", "RGB", "RGBA", "I;16", "1", "P"])
def test_pillow_pngs_decode_like_pillow(mode):
    base = Image.fromarray(RNG.integers(0, 256, size=(9, 13, 4), dtype=np.uint8), "RGBA")
    if mode == "I;16":
        picture = Image.fromarray(RNG.integers(0, 65536, size=(9, 13), dtype=np.uint16))
    else:
        picture = base.convert(mode)
    out = io.BytesIO()
    picture.save(out, "PNG", **({"transparency": 0} if mode == "P" else {}))
    got = decoded(out.getvalue())
    reread = Image.open(io.BytesIO(out.getvalue()))
    if mode == "I;16":
        want = unit(np.asarray(reread, dtype=np.uint16), 16)
    elif mode == "P":
        want = unit(np.asarray(reread.convert("RGBA")), 8)
    else:
        want = unit(np.asarray(reread.convert("L" if mode == "1" else mode)), 8)
    assert np.array_equal(got, want)


@pytest.mark.parametrize("mode", ["L", "RGB"])
def test_pillow_jpegs_decode_within_one(mode):
    picture = Image.fromarray(RNG.integers(0, 256, size=(16, 24, 3), dtype=np.uint8), "RGB").convert(mode)
    out = io.BytesIO()
    picture.save(out, "JPEG", quality=90)
    got = decoded(out.getvalue())
    want = np.asarray(Image.open(io.BytesIO(out.getvalue())), dtype=np.float64)
    assert got.shape == want.shape
    assert np.max(np.abs(np.round(got * 255) - want)) <= 1


@pytest.mark.parametrize("channels", [1, 2, 3, 4])
def test_our_pngs_and_jpegs_read_back_by_pillow(tmp_path, channels):
    shape = (6, 10) if channels == 1 else (6, 10, channels)
    values = RNG.random(shape)
    s = _core._Session()
    png, jpeg = tmp_path / "p.png", tmp_path / "p.jpg"
    assert not isinstance(run(f'p←{kvr_picture(values)} ⋄ {q(png)} •nput •image⁻¹ p', s), tuple)
    assert not isinstance(run(f'{q(jpeg)} •nput "jpeg" •image⁻¹ p', s), tuple)
    with Image.open(png) as im:
        assert np.array_equal(np.asarray(im).reshape(shape), np.floor(values * 255 + 0.5))
    with Image.open(jpeg) as im:
        ours = array(run(f"•image {q(jpeg)}"))
        pillow = np.asarray(im, dtype=np.float64)
        # Alpha is dropped: grey and alpha becomes grey, RGBA becomes RGB.
        assert pillow.shape == shape[:2] + (() if channels <= 2 else (3,))
        assert np.max(np.abs(np.round(ours * 255) - pillow)) <= 1


def q(path):
    return '"' + str(path).replace('"', '""') + '"'


def test_samples_round_half_away_and_clip():
    # NaN and ¯∞ are 0, ∞ 255; 0.5 is 127.5 and goes to 128; ¯0.2 clips to 0, 1.7 to 255.
    got = run("v←(∞-∞),∞,¯∞,0.5,¯0.2,1.7,1,0,0.002 ⋄ •image •image⁻¹ 1 9⍴v")
    assert np.array_equal(array(got), unit([[0, 255, 0, 128, 0, 255, 255, 0, 1]], 8))


def test_samples_round_at_every_half():
    # Each k+½ and the floats either side of it, and a sample whose product
    # with 255 is the float just below ½, where x+½ would round up: against
    # the decimal rounding of the exact product.
    from decimal import ROUND_HALF_UP, Decimal

    halves = [(k + 0.5) / 255 for k in range(255)]
    values = [np.nextafter(0.5, 0) / 255] + [w for h in halves for w in (np.nextafter(h, 0), h, np.nextafter(h, 1))]
    values = [v for v in values if 0 < v < 1]
    want = [int(Decimal(float(v) * 255).quantize(Decimal(1), rounding=ROUND_HALF_UP)) for v in values]
    png = run(f"•image⁻¹ {kvr_picture(np.array([values]))}").parts()
    data = bytes(x["atom"] if isinstance(x, dict) else x for x in png["data"])
    with Image.open(io.BytesIO(data)) as im:
        assert np.asarray(im).ravel().tolist() == want


def test_a_picture_keeps_its_values_and_gains_a_renderer():
    got = run("•image 2 2⍴¯1 0.5 2 0.25")
    assert np.array_equal(array(got), [[-1, 0.5], [2, 0.25]])


def test_decoding_then_encoding_keeps_8_bit_samples():
    k = RNG.integers(0, 256, size=(4, 5, 3))
    data = png_bytes(k, 2, 8)
    again = run(f"•image⁻¹ •image {kvr_bytes(data)}")
    p = again.parts()
    pixels = np.asarray(Image.open(io.BytesIO(bytes(int(x) for x in p["data"]))))
    assert np.array_equal(pixels, k)


def test_messages():
    cmyk = io.BytesIO()
    Image.new("CMYK", (4, 4)).save(cmyk, "JPEG")
    cases = {
        "•image 1 2 300": ("DOMAIN", "bytes must be integral numbers in 0..255"),
        "•image 1 2 3": ("DOMAIN", "invalid image: unknown image format"),
        "•image ⍬": ("DOMAIN", "invalid image: unknown image format"),
        f"•image {kvr_bytes(cmyk.getvalue())}": ("DOMAIN", "invalid image: unsupported JPEG colour space"),
        "•image 2 3 5⍴0": ("RANK", "a picture has axes for rows, columns and up to four channels"),
        "•image⁻¹ ,1": ("RANK", "a picture has axes for rows, columns and up to four channels"),
        "•image⁻¹ 2 2⍴'a'": ("DOMAIN", "a picture holds real numbers"),
        "•image⁻¹ 2 2⍴1 'a'": ("DOMAIN", "a picture holds real numbers"),
        '"gif" •image⁻¹ 2 2⍴0': ("DOMAIN", '•image⁻¹ encodes "png" or "jpeg"'),
        "•image⁻¹ 0 3⍴0": ("DOMAIN", "image encoding failed: Invalid IHDR data"),
    }
    for code, want in cases.items():
        assert message(code) == want, code
    truncated = png_bytes(RNG.integers(0, 256, size=(4, 4, 3)), 2, 8)[:40]
    kind, text = message(f"•image {kvr_bytes(truncated)}")
    assert kind == "DOMAIN" and text.startswith("invalid image: "), text
    assert message('•image "/nonexistent/p.png"') == ("IO", "/nonexistent/p.png: No such file or directory (os error 2)")


@pytest.mark.parametrize("progressive", [False, True])
def test_a_truncated_jpeg_is_refused_and_stray_bytes_are_not(progressive):
    out = io.BytesIO()
    Image.fromarray(RNG.integers(0, 256, size=(64, 64, 3)).astype(np.uint8)).save(out, "JPEG", progressive=progressive)
    data = out.getvalue()
    # Cut inside the scans, and just the end marker: the decoder would make up the rows it lacks.
    for end in (len(data) * 6 // 10, len(data) - 2):
        kind, text = message(f"•image {kvr_bytes(data[:end])}")
        assert (kind, text.startswith("invalid image: ")) == ("DOMAIN", True), (end, text)
    # Bytes before the end marker cost nothing of the picture, which it keeps.
    padded = data[:-2] + b"\0\0" + data[-2:]
    assert np.array_equal(array(run(f"•image {kvr_bytes(padded)}")), array(run(f"•image {kvr_bytes(data)}")))
    # What •image⁻¹ wrote, cut, likewise.
    assert message("p←64 64 3⍴(⍳97)÷97 ⋄ b←\"jpeg\" •image⁻¹ p ⋄ •image (⌊0.6×≢b)↑b") == (
        "DOMAIN", "invalid image: Premature end of JPEG file")


def test_a_huge_header_is_refused_before_any_buffer(tmp_path):
    if "asan" in os.environ.get("LD_PRELOAD", ""):
        pytest.skip("an address-space limit breaks the sanitizer's shadow memory")
    header = struct.pack(">IIBBBBB", 100000, 100000, 8, 2, 0, 0, 0)
    data = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(b"\x00" * 16)) + chunk(b"IEND", b"")
    (tmp_path / "huge.png").write_bytes(data)
    script = (
        "import resource, sys\n"
        "resource.setrlimit(resource.RLIMIT_AS, (2 << 30, 2 << 30))\n"
        "from kavrel import _core\n"
        f"r = _core._Session().eval(code={('•image ' + q(tmp_path / 'huge.png'))!r}, echo=False)\n"
        "print(r['error']['kind'], '|', r['error']['message'])\n"
    )
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=60)
    assert r.stdout.decode().strip() == "LIMIT | image exceeds array limits", r.stderr.decode()


def test_the_renderer_gives_png_bytes_that_read_back():
    s = _core._Session()
    run("p←•image 2 3⍴0 0.25 0.5 0.75 1 2", s)
    bundle = run("•mime p", s).parts()
    entry = bundle["data"][bundle["axis_keys"][0].index("image/png")]
    png = bytes(int(x["atom"] if isinstance(x, dict) else x) for x in entry["data"])
    assert np.array_equal(np.asarray(Image.open(io.BytesIO(png))), [[0, 64, 128], [191, 255, 255]])


def test_a_huge_jpeg_header_is_refused_before_any_buffer():
    out = io.BytesIO()
    Image.new("RGB", (8, 8)).save(out, "JPEG")
    data = bytearray(out.getvalue())
    frame = data.index(b"\xff\xc0")  # baseline frame header: length, precision, height, width
    data[frame + 5:frame + 9] = struct.pack(">HH", 60000, 60000)
    assert message(f"•image {kvr_bytes(bytes(data))}") == ("LIMIT", "image exceeds array limits")


def test_format_names_are_read_in_any_case():
    # Format names on the left are lower-cased like every option text.
    jpeg = run('"JPEG" •image⁻¹ 2 2⍴0.5').parts()
    assert [int(x["atom"] if isinstance(x, dict) else x) for x in jpeg["data"][:3]] == [0xFF, 0xD8, 0xFF]


def zero_rows_png(width, height, idat_bytes=None, bits=8):
    """A grey PNG of zeros; its data squeezes 15000 × 15000 into about 219 KB."""
    if idat_bytes is None:
        c = zlib.compressobj(9)
        size, block = (width * bits // 8 + 1) * height, bytes(1 << 20)
        idat = b"".join([c.compress(block) for _ in range(size >> 20)] + [c.compress(bytes(size % (1 << 20))), c.flush()])
    else:
        idat = zlib.compress(bytes(idat_bytes))
    header = struct.pack(">IIBBBBB", width, height, bits, 0, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", idat) + chunk(b"IEND", b"")


def test_a_picture_bomb_is_decoded_under_the_deadline(tmp_path, kvr_worker):
    (tmp_path / "bomb.png").write_bytes(zero_rows_png(15000, 15000))
    status, (first, second) = kvr_worker({"code": f"⍴•image {q(tmp_path / 'bomb.png')}", "timeout_ms": 300},
                                         {"code": "1+1", "echo": False})
    assert status == 0 and first["error"]["kind"] == "TIMEOUT" and second["value"] == 2.0


def test_a_header_its_data_cannot_fill_is_refused_before_decoding(tmp_path):
    # 225 million pixels declared, ten rows' worth of data: no deflate stream expands that far.
    (tmp_path / "thin.png").write_bytes(zero_rows_png(15000, 15000, idat_bytes=15001 * 10))
    assert message(f"•image {q(tmp_path / 'thin.png')}") == ("DOMAIN", "invalid image: Not enough image data")
    # Data that does fill the picture decodes.
    assert run(f"⍴•image {kvr_bytes(zero_rows_png(300, 200))}").parts()["data"] == [200, 300]


def test_reads_of_what_cannot_be_a_picture_stop_at_once(tmp_path, kvr_worker):
    # One byte more than a byte vector holds, sparse: refused before it is read.
    with open(tmp_path / "huge.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.truncate(10**9 + 1)
    calls = ['•image "/dev/zero"', f"•image {q(tmp_path / 'huge.png')}"]
    status, answers = kvr_worker(*({"code": c, "timeout_ms": 5000} for c in calls))
    assert status == 0
    # A device without an end is read no further than its first block.
    assert [(a["error"]["kind"], a["error"]["message"]) for a in answers] == [
        ("DOMAIN", "invalid image: unknown image format"), ("LIMIT", "image exceeds array limits")]


@pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""), reason="the sanitizer needs the address space")
def test_a_picture_is_decoded_into_its_result_alone(tmp_path):
    # 16 million 16-bit samples: 128 MB of doubles, 32 MB raw. With room for
    # the doubles and 16 MB more, a decoder that held both could not finish.
    (tmp_path / "deep.png").write_bytes(zero_rows_png(4000, 4000, bits=16))
    script = (
        "import re, resource\n"
        "from kavrel import _core\n"
        "s = _core._Session()\n"
        f"code = {('⍴•image ' + q(tmp_path / 'deep.png'))!r}\n"
        "s.eval(code='⍴•image •image⁻¹ 2 2⍴0', echo=False)\n"
        "size = int(re.search(r'VmSize:\\s*(\\d+) kB', open('/proc/self/status').read())[1]) << 10\n"
        "resource.setrlimit(resource.RLIMIT_AS, (size + (144 << 20), resource.RLIM_INFINITY))\n"
        "r = s.eval(code=code, echo=False)\n"
        "print(r['error'] or r['value'].parts()['data'])\n"
    )
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=60)
    assert r.stdout.decode().strip() == "[4000, 4000]", r.stdout.decode() + r.stderr.decode()
