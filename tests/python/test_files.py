"""Files and paths with real files in temporary directories: script-relative
paths, •metadata, •readdir, •copy, •rename, •remove, •mkdir, •nget and •nput."""

import contextlib
import os
import pwd
import stat
import subprocess
import sys
import threading
import time

import pytest

from kavrel import _core
from value_parts import plain

KVR = [sys.executable, "-c", "import sys; from kavrel import _core; sys.exit(_core.run_cli(sys.argv[1:]))"]


def py(a):
    return plain(a.parts())


def q(text):
    return '"' + text.replace('"', '""') + '"'


def run(code):
    r = _core._Session().eval(code=code)
    if r["error"] is not None:
        return ("ERROR", r["error"]["kind"], r["error"]["message"])
    return py(r["value"]) if r["value"] is not None else None


def kvr(*args, input=b"", cwd=None):
    r = subprocess.run([*KVR, *args], input=input, capture_output=True, timeout=60, cwd=cwd)
    return r.returncode, r.stdout.decode(), r.stderr.decode()


# ---- paths


def test_paths_resolve_against_the_script(tmp_path):
    (tmp_path / "scripts").mkdir()
    (tmp_path / "scripts" / "data.txt").write_text("beside the script")
    (tmp_path / "data.txt").write_text("in the working directory")
    (tmp_path / "scripts" / "lib.kvr").write_text("got←•nget \"./data.txt\"\n")
    (tmp_path / "scripts" / "main.kvr").write_text(
        '⎕←•nget "./data.txt"\n⎕←•nget "../data.txt"\n⎕←(•load "./lib.kvr").got\n⎕←•nget "data.txt"\n')
    other = tmp_path / "elsewhere"
    other.mkdir()
    (other / "data.txt").write_text("cwd")
    status, out, err = kvr(str(tmp_path / "scripts" / "main.kvr"), cwd=other)
    assert (status, err) == (0, "")
    assert out.splitlines() == ["beside the script", "in the working directory", "beside the script", "cwd"]
    # -e and standard input read relative to the working directory.
    assert kvr("-e", '⎕←•nget "./data.txt"', cwd=other)[1] == "cwd\n"
    assert kvr("-", input='⎕←•nget "./data.txt"'.encode(), cwd=other)[1] == "cwd\n"


@pytest.mark.parametrize("path, parts", [
    ("data/sales.csv", ("data", "sales", "csv", "sales.csv")),
    ("archive.tar.gz", ("", "archive.tar", "gz", "archive.tar.gz")),
    (".profile", ("", ".profile", "", ".profile")),
    ("/", ("", "", "", "")),
    ("", ("", "", "", "")),
    ("a/..", ("a", "", "", "")),
    ("a/b/", ("a", "b", "", "b")),
    ("./a", (".", "a", "", "a")),
])
def test_path_parts(path, parts):
    assert run(f"•path {q(path)}") == dict(zip(["parent", "stem", "extension", "name"], parts))


def test_absolute_paths(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    got = run('["absolute":1] •path "x/./y/../z/"')
    assert got["parent"] == f"{os.getcwd()}/x/y/.." and got["name"] == "z"
    assert run('["absolute":1] •path ""') == ("ERROR", "DOMAIN", ": cannot make an empty path absolute")
    script = tmp_path / "p" / "main.kvr"
    script.parent.mkdir()
    script.write_text('⎕←(["absolute":1] •path "./d.csv").parent\n⎕←(•path "./d.csv").parent\n')
    assert kvr(str(script))[1].splitlines() == [str(tmp_path / "p"), "."]


# ---- metadata and listings


def column(table, name):
    return table[name] if isinstance(table[name], list) else [table[name]]


def test_metadata_against_the_system(tmp_path):
    f = tmp_path / "f.txt"
    f.write_bytes(b"12345")
    os.chmod(f, 0o644)
    (tmp_path / "d").mkdir()
    os.symlink(f, tmp_path / "link")
    os.symlink(tmp_path / "nowhere", tmp_path / "broken")
    os.mkfifo(tmp_path / "fifo")
    names = ["f.txt", "d", "link", "broken", "fifo", ".none"]
    paths = [str(tmp_path / n) for n in names]
    t = run("•metadata " + " ".join(q(p) for p in paths))
    assert set(t) == {"path", "name", "kind", "target", "len", "modified", "accessed", "created", "readonly",
                      "hidden", "readable", "writable", "executable", "uid", "mode", "owner"}
    assert t["path"] == paths and t["name"] == names
    assert t["kind"] == ["file", "dir", "symlink", "symlink", "other", "none"]
    assert t["target"] == ["", "", str(f), str(tmp_path / "nowhere"), "", ""]
    st, lst = os.stat(f), os.lstat(tmp_path / "broken")
    assert t["len"][0] == 5 and t["len"][2] == 5 and t["len"][3] == lst.st_size and t["len"][5] == 0
    assert t["mode"][0] == 33188 and t["mode"][2] == 33188 and t["mode"][3] == lst.st_mode
    assert stat.S_ISFIFO(int(t["mode"][4])) and t["mode"][5] == 0
    assert abs(t["modified"][0] - st.st_mtime_ns / 1e9) < 1e-6 and abs(t["accessed"][0] - st.st_atime_ns / 1e9) < 1e-6
    assert all(x != x for x in (t["modified"][5], t["accessed"][5], t["created"][5]))
    assert t["hidden"] == [0, 0, 0, 0, 0, 1]
    assert t["readonly"] == [0, 0, 0, 0, 0, 0]
    assert t["uid"][0] == st.st_uid and t["uid"][5] == 0
    assert t["owner"][0] == pwd.getpwuid(st.st_uid).pw_name and t["owner"][5] == ""
    for col, mode in (("readable", os.R_OK), ("writable", os.W_OK), ("executable", os.X_OK)):
        assert t[col] == [int(os.access(p, mode)) for p in paths], col
    # One row per path of an array, in ravel order; a single path gives one row.
    square = run("•metadata 2 2⍴" + " ".join(q(p) for p in paths[:4]))
    assert square["path"] == paths[:4]
    assert column(run(f"•metadata {q(paths[0])}"), "kind") == ["file"]
    assert run("•metadata 3") == ("ERROR", "DOMAIN", "a path must be text")


@pytest.fixture
def tree(tmp_path):
    for d in ("data/a", "data/sub"):
        (tmp_path / d).mkdir(parents=True)
    for f in ("data/b", "data/a.txt", "data/a/z", "data/x.csv", "data/sub/y.csv"):
        (tmp_path / f).write_text(f)
    return tmp_path


def test_readdir_order_globs_and_recursion(tree, monkeypatch):
    monkeypatch.chdir(tree)
    assert run('•readdir "data"')["path"] == ["data/a", "data/a.txt", "data/b", "data/sub", "data/x.csv"]
    listed = run('["recurse":1] •readdir "data"')
    assert listed["path"] == ["data/a", "data/a/z", "data/a.txt", "data/b", "data/sub", "data/sub/y.csv",
                              "data/x.csv"]
    assert listed["kind"][:2] == ["dir", "file"]
    assert column(run('["glob":"*.csv" "recurse":1] •readdir "data"'), "path") == ["data/x.csv"]
    assert run('["glob":"**/*.csv" "recurse":1] •readdir "data"')["path"] == ["data/sub/y.csv", "data/x.csv"]
    assert column(run('"*.csv" •readdir "data"'), "path") == ["data/x.csv"]
    assert run('"[ab]*" •readdir "data/"')["path"] == ["data/a", "data/a.txt", "data/b"]
    assert run('"{b,x.*}" •readdir "data"')["path"] == ["data/b", "data/x.csv"]
    assert column(run('"\\b" •readdir "data"'), "path") == ["data/b"]


def test_readdir_of_a_file_a_missing_directory_and_bad_globs(tree, monkeypatch):
    monkeypatch.chdir(tree)
    empty = run('•readdir "data/b"')
    assert len(empty) == 16 and all(v == [] or v == "" for v in empty.values())
    kind, what, message = run('•readdir "nothing"')
    assert (kind, what) == ("ERROR", "IO") and message.startswith("nothing: IO error for operation on nothing: ")
    assert message.endswith("No such file or directory (os error 2)")
    for glob, reason in [
        ("a**", "invalid use of **; must be one path component"),
        ("[a", "unclosed character class; missing ']'"),
        ("[b-a]", "invalid range; 'b' > 'a'"),
        ("a}", "unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)"),
        ("{a", "unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)"),
        ("{a,{b}}", "nested alternate groups are not allowed"),
        ("a\\", "dangling '\\'"),
    ]:
        assert run(f'{q(glob)} •readdir "data"') == (
            "ERROR", "DOMAIN", f"invalid glob: error parsing glob '{glob}': {reason}")


def test_readdir_lists_links_without_following_them(tmp_path):
    (tmp_path / "inside").mkdir()
    (tmp_path / "outside").mkdir()
    (tmp_path / "outside" / "secret").write_text("x")
    os.symlink(tmp_path / "outside", tmp_path / "inside" / "link")
    t = run(f'["recurse":1] •readdir {q(str(tmp_path / "inside"))}')
    assert column(t, "name") == ["link"] and column(t, "kind") == ["symlink"]


# ---- copies, renames, removals, directories


def test_copy_trees_and_files(tree, monkeypatch):
    monkeypatch.chdir(tree)
    assert run('"copy" •copy "data"') == "copy"
    got = sorted(str(p.relative_to(tree / "copy")) for p in (tree / "copy").rglob("*"))
    assert got == ["a", "a.txt", "a/z", "b", "sub", "sub/y.csv", "x.csv"]
    assert (tree / "copy" / "a" / "z").read_text() == "data/a/z"
    os.chmod(tree / "data" / "b", 0o751)
    (tree / "over").write_text("old and longer")
    run('"over" •copy "data/b"')
    assert (tree / "over").read_text() == "data/b" and stat.S_IMODE(os.stat(tree / "over").st_mode) == 0o751
    # A file onto itself stays as it is.
    run('"data/b" •copy "data/b"')
    assert (tree / "data" / "b").read_text() == "data/b"
    kind, what, message = run('"b.txt" •copy "a.txt"')
    assert (kind, what) == ("ERROR", "IO") and message == "a.txt to b.txt: No such file or directory (os error 2)"
    # A copy into the tree itself ends: the tree is listed first.
    assert run('"data/sub/inner" •copy "data"') == "data/sub/inner"
    assert (tree / "data" / "sub" / "inner" / "sub" / "y.csv").exists()
    assert not (tree / "data" / "sub" / "inner" / "sub" / "inner").exists()


def test_copy_refuses_fifos_at_once(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    os.symlink(tmp_path / "fifo", tmp_path / "link")
    (tmp_path / "tree").mkdir()
    os.mkfifo(tmp_path / "tree" / "pipe")
    fifo, link, dest = (q(str(tmp_path / n)) for n in ("fifo", "link", "dest"))
    # In a child with a timeout: a blocking read would hang the test otherwise.
    for code, prefix in [(f"{dest} •copy {fifo}", f"{tmp_path}/fifo to {tmp_path}/dest"),
                         (f"{dest} •copy {link}", f"{tmp_path}/link to {tmp_path}/dest"),
                         (f'{q(str(tmp_path / "t2"))} •copy {q(str(tmp_path / "tree"))}', f"{tmp_path}/t2/pipe")]:
        status, out, err = kvr("-e", code)
        assert status == 1 and err.startswith(f"IO ERROR: {prefix}: not a regular file\n"), err


def test_rename_and_remove(tree, monkeypatch):
    monkeypatch.chdir(tree)
    assert run('"data/c" •rename "data/b"') == "data/c"
    assert (tree / "data" / "c").exists() and not (tree / "data" / "b").exists()
    assert run('"x" •rename "missing"')[:2] == ("ERROR", "IO")
    kind, what, message = run('•remove "data"')
    assert (kind, what, message) == ("ERROR", "IO", "data: Directory not empty (os error 39)")
    kind, what, message = run('•remove "data/c/x"')
    assert message == "data/c/x: Not a directory (os error 20)"
    outside = tree / "outside.txt"
    outside.write_text("keep")
    os.symlink(outside, tree / "data" / "sub" / "link")
    (tree / "kept").mkdir()
    (tree / "kept" / "inner").write_text("keep")
    os.symlink(tree / "kept", tree / "data" / "sub" / "dirlink")
    os.symlink(tree / "data" / "sub", tree / "dirlink")
    assert run('•remove "dirlink"') == "dirlink"  # the link goes, not what it leads to
    assert (tree / "data" / "sub").exists()
    assert run('["recurse":1] •remove "data"') == "data"
    assert not (tree / "data").exists() and outside.read_text() == "keep"
    assert (tree / "kept" / "inner").read_text() == "keep"
    assert run('•remove "data"') == ("ERROR", "IO", "data: No such file or directory (os error 2)")


def test_mkdir(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert run('•mkdir "a/b/c"') == "a/b/c" and (tmp_path / "a" / "b" / "c").is_dir()
    assert run('•mkdir "a/b/c"') == "a/b/c"
    one, two = run('["unique":1] •mkdir "a"'), run('["unique":1] •mkdir "a"')
    assert one != two
    for made in (one, two):
        assert made.startswith("a/.tmp") and len(made) == len("a/.tmp") + 6 and os.path.isdir(made)
    named = run('["unique":1 "prefix":"run"] •mkdir "a/"')
    assert named.startswith("a/run") and len(named) == len("a/run") + 6
    assert run('["prefix":"run"] •mkdir "a"') == ("ERROR", "DOMAIN", "the •mkdir prefix option needs unique")
    (tmp_path / "file").write_text("")
    assert run('•mkdir "file/x"') == ("ERROR", "IO", "file/x: Not a directory (os error 20)")
    assert run('["unique":1] •mkdir "new"').startswith("new/.tmp")  # the directory is made first


def test_quiet_results(tmp_path):
    status, out, err = kvr("-e", f'•mkdir {q(str(tmp_path / "d"))} ⋄ {q(str(tmp_path / "d/f"))} •nput "x"')
    assert (status, out, err) == (0, "", "")


# ---- •nget and •nput


def test_text_and_bytes(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    assert run('"t.txt" •nput "héllo"') == 6
    assert (tmp_path / "t.txt").read_bytes() == "héllo".encode()
    assert run('•nget "t.txt"') == "héllo"
    assert run('["binary":1] •nget "t.txt"') == list("héllo".encode())
    # No byte-order mark is taken away and line endings stay.
    (tmp_path / "crlf.txt").write_bytes(b"\xef\xbb\xbfa\r\nb")
    assert run('•nget "crlf.txt"') == "\ufeffa\r\nb"
    assert run('"b.bin" •nput 0 255 1.0') == 3 and (tmp_path / "b.bin").read_bytes() == b"\x00\xff\x01"
    assert run('•nget "missing"') == ("ERROR", "IO", "missing: No such file or directory (os error 2)")
    assert run('•nget "."') == ("ERROR", "IO", ".: Is a directory (os error 21)")
    (tmp_path / "bad.txt").write_bytes(b"ok\xffno")
    assert run('•nget "bad.txt"') == ("ERROR", "IO", "bad.txt: invalid UTF-8 sequence at byte 2")
    (tmp_path / "cut.txt").write_bytes("ab€".encode()[:-1])
    assert run('•nget "cut.txt"') == ("ERROR", "IO", "cut.txt: incomplete UTF-8 sequence at byte 2")
    assert run('["binary":1] •nget "bad.txt"') == [111, 107, 255, 110, 111]
    # Past the array limit a binary read stops before it reads (the file is sparse).
    with open(tmp_path / "huge", "wb") as f:
        f.truncate(10**9 + 1)
    assert run('["binary":1] •nget "huge"') == ("ERROR", "LIMIT", "invalid byte vector")


def test_options_and_refusals(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "f").write_text("kept")
    cases = [
        ('["binary":1 "encoding":"UTF-8"] •nget "f"', ("DOMAIN", "binary files do not take an encoding")),
        ('["binary":1 "encoding":"latin1"] •nget "f"', ("DOMAIN", "encoding must be UTF-8")),
        ('["encoding":"utf-8"] •nget "f"', "kept"),
        ('"f" •nput "new"', ("IO", "f: File exists (os error 17)")),
        ('["encoding":"UTF-16" "path":"g"] •nput "x"', ("DOMAIN", "encoding must be UTF-8")),
        ('["overwrite":1] •nput "x"', ("DOMAIN", "•nput needs path")),
        ('"g" •nput 256', ("DOMAIN", "bytes must be integral numbers in 0..255")),
        ('"g" •nput 1.5', ("DOMAIN", "bytes must be integral numbers in 0..255")),
        ('["path":"g" "prefix":"p"] •nput "x"', ("DOMAIN", "the •nput prefix option needs unique")),
        ('"-" •nput 200', ("DOMAIN", "standard output takes UTF-8 text")),
        ('["path":"-" "unique":1] •nput "x"', ("DOMAIN", "standard output can\'t take the unique option")),
        ('"nodir/f" •nput "x"', ("IO", "nodir/f: No such file or directory (os error 2)")),
    ]
    for code, expected in cases:
        got = run(code)
        assert (got[1:] if isinstance(got, tuple) else got) == expected, code
    assert (tmp_path / "f").read_text() == "kept" and not (tmp_path / "g").exists()
    assert run('["path":"f" "overwrite":1] •nput "replaced"') == 8 and (tmp_path / "f").read_text() == "replaced"
    assert run('"empty" •nput ""') == 0 and (tmp_path / "empty").read_bytes() == b""


def test_unique_files(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "out").mkdir()
    one = run('["path":"out" "unique":1 "prefix":"run"] •nput "a"')
    two = run('["path":"out" "unique":1 "prefix":"run"] •nput "b"')
    assert one != two and one.startswith("out/run") and len(one) == len("out/run") + 6
    assert (tmp_path / one).read_text() == "a" and (tmp_path / two).read_text() == "b"
    assert stat.S_IMODE(os.stat(tmp_path / one).st_mode) == 0o600
    plain = run('["path":"out/" "unique":1] •nput 1 2')
    assert plain.startswith("out/.tmp") and (tmp_path / plain).read_bytes() == b"\x01\x02"
    kind, what, message = run('["path":"missing" "unique":1] •nput "x"')
    assert (kind, what) == ("ERROR", "IO")
    assert message.startswith('missing: No such file or directory (os error 2) at path "missing/.tmp')


def test_standard_streams(tmp_path):
    status, out, err = kvr("-e", 'n←"-" •nput "Name? " ⋄ ⎕←n ⋄ "-" •nput 72 105 10')
    assert (status, out, err) == (0, "Name? 6ₓ\nHi\n", "")
    assert kvr("-e", '⎕←⌽•nget "-"', input=b"abc")[1] == "cba\n"
    assert kvr("-e", '⎕←["binary":1] •nget "-"', input=b"\x01\x02")[1] == "[1 2]ₓ\n"
    assert kvr("-e", '⎕←["binary":1] •nget "-"', input=b"\xff\x00")[1] == "[255 0]ₓ\n"
    status, out, err = kvr("-e", '•nget "-"', input=b"\xff")
    assert status == 1 and err.startswith("IO ERROR: -: invalid UTF-8 sequence at byte 0\n")
    # A pending partial line is the prompt of ⎕.
    assert kvr("-e", '"-" •nput "Who? " ⋄ ⎕←"hi ",⎕', input=b"you\n")[1] == "Who? hi you\n"


def test_standard_input_in_the_worker(kvr_worker):
    status, results = kvr_worker({"id": 1, "code": '•nget "-"'})
    assert "standard input is unavailable here" in str(results)


# ---- hostile paths and special files


def test_a_nul_in_a_path_is_refused_before_the_disk(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "notes.txt").write_text("kept")
    (tmp_path / "d").mkdir()
    cut = '("notes.txt",(•ucs 0),".bak")'
    calls = [f"•remove {cut}", f"•nget {cut}", f'["binary":1] •nget {cut}', f'["path":{cut} "overwrite":1] •nput "x"',
             f"•metadata {cut}", f"•metadata 2⍴⊂{cut}", f"•readdir {cut}", f'"copy" •copy {cut}', f'{cut} •copy "d"',
             f'"moved" •rename {cut}', f'{cut} •rename "d"', f"•mkdir {cut}", f"•load {cut}", f"•image {cut}",
             f'["absolute":1] •path {cut}', f'["path":("d",(•ucs 0),"x") "unique":1] •nput "x"',
             f'["unique":1] •mkdir "d",(•ucs 0),"x"']
    for code in calls:
        assert run(code) == ("ERROR", "DOMAIN", "a path can't hold NUL"), code
    assert (tmp_path / "notes.txt").read_text() == "kept"
    assert sorted(os.listdir(tmp_path)) == ["d", "notes.txt"] and os.listdir(tmp_path / "d") == []
    # Taking a path apart does not reach the disk.
    assert run(f"(•path {cut}).name")[-4:] == ".bak"


@pytest.mark.parametrize("prefix", ["../escaped", "/abs", "a/b", "x/", "nul\0"])
def test_unique_names_stay_inside_their_directory(tmp_path, prefix):
    inner = tmp_path / "inner"
    inner.mkdir()
    p = q(prefix).replace("\0", '",(•ucs 0),"')
    for code in [f'["path":{q(str(inner))} "unique":1 "prefix":({p})] •nput "x"',
                 f'["unique":1 "prefix":({p})] •mkdir {q(str(inner / "new"))}']:
        assert run(code) == ("ERROR", "DOMAIN", "a name prefix can't hold \"/\" or NUL"), code
    # Refused before anything is made, even the directory •mkdir would make first.
    assert sorted(os.listdir(tmp_path)) == ["inner"] and os.listdir(inner) == []


def test_a_copy_refuses_a_link_to_a_directory_before_it_copies(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "elsewhere").mkdir()
    (tmp_path / "elsewhere" / "f").write_text("outside")
    (tmp_path / "tree").mkdir()
    (tmp_path / "tree" / "a.txt").write_text("a")
    os.symlink(tmp_path / "elsewhere", tmp_path / "tree" / "dirlink")
    assert run('"copy" •copy "tree"') == ("ERROR", "IO", "copy/dirlink: Is a directory (os error 21)")
    os.remove(tmp_path / "tree" / "dirlink")
    os.symlink(tmp_path / "missing", tmp_path / "tree" / "broken")
    assert run('"copy" •copy "tree"') == ("ERROR", "IO", "copy/broken: No such file or directory (os error 2)")
    assert not (tmp_path / "copy").exists()
    # A link to a file is copied as what it leads to.
    os.remove(tmp_path / "tree" / "broken")
    os.symlink(tmp_path / "elsewhere" / "f", tmp_path / "tree" / "filelink")
    assert run('"copy" •copy "tree"') == "copy"
    assert (tmp_path / "copy" / "filelink").read_text() == "outside" and not (tmp_path / "copy" / "filelink").is_symlink()


@pytest.fixture
def fifo(tmp_path):
    os.mkfifo(tmp_path / "fifo")
    return q(str(tmp_path / "fifo"))


def test_a_fifo_with_no_other_end_holds_no_call_past_the_deadline(kvr_worker, fifo):
    reads = [f"•nget {fifo}", f'["binary":1] •nget {fifo}', f"•load {fifo}", f"•image {fifo}"]
    status, answers = kvr_worker(*({"code": c, "timeout_ms": 200} for c in reads),
                                 {"code": f'["path":{fifo} "overwrite":1] •nput "x"'}, {"code": "1+1", "echo": False})
    assert status == 0
    for code, answer in zip(reads, answers):
        assert answer["error"]["kind"] == "TIMEOUT", code
    # A write has no reader to wait for: it fails at once.
    assert answers[-2]["error"]["kind"] == "IO"
    assert answers[-2]["error"]["message"].endswith("fifo: No such device or address (os error 6)")
    assert answers[-1]["value"] == 2.0


def test_ctrl_c_ends_a_read_of_a_fifo(kvr_ctrl_c, fifo):
    status, out, err = kvr_ctrl_c(f"⎕←1 ⋄ •nget {fifo}")
    assert (status, out) == (1, "") and err.startswith("INTERRUPT: evaluation interrupted\n")


def test_a_fifo_with_a_writer_is_read_to_its_end(tmp_path, fifo):
    def write():
        with open(tmp_path / "fifo", "wb") as f:
            f.write(b"first ")
            f.flush()
            time.sleep(0.2)
            f.write(b"second")

    writer = threading.Thread(target=write)
    writer.start()
    try:
        assert run(f"•nget {fifo}") == "first second"
    finally:
        writer.join()


def test_text_reads_stop_at_the_array_limits_and_the_deadline(tmp_path, kvr_worker):
    # Four bytes a character at most: a sparse file past that is refused before it is read.
    with open(tmp_path / "huge", "wb") as f:
        f.truncate(4 * 10**9 + 8)
    huge = q(str(tmp_path / "huge"))
    assert run(f"•nget {huge}") == ("ERROR", "LIMIT", "invalid text")
    assert run(f"•load {huge}")[:2] == ("ERROR", "IO")
    # A device without an end is read block by block: it stops at the deadline or, on a machine that
    # reads a billion bytes sooner, at the bound of the value, never past it.
    reads = ['≢•nget {}', '≢(["binary":1] •nget {})', '•load {}']
    bounds = [("LIMIT", "invalid text"), ("LIMIT", "invalid byte vector"), ("IO", "/dev/zero: File too large (os error 27)")]
    status, answers = kvr_worker(*({"code": r.format('"/dev/zero"'), "timeout_ms": 300} for r in reads))
    assert status == 0
    for answer, bound in zip(answers, bounds):
        assert (answer["error"]["kind"], answer["error"]["message"]) in [("TIMEOUT", "evaluation deadline exceeded"), bound]
    # Bytes that never end and come too slowly to reach the bound: only the deadline ends the read.
    fifo = tmp_path / "endless"
    os.mkfifo(fifo)
    with endless_writer(fifo):
        status, answers = kvr_worker(*({"code": r.format(q(str(fifo))), "timeout_ms": 300} for r in reads))
    assert status == 0 and [a["error"]["kind"] for a in answers] == ["TIMEOUT"] * 3


@contextlib.contextmanager
def endless_writer(fifo):
    """Writes blocks of zeros into the FIFO, a few megabytes a second, to each reader that opens it."""
    done = threading.Event()

    def write():
        while not done.is_set():
            with open(fifo, "wb", buffering=0) as out:
                try:
                    while not done.is_set():
                        out.write(bytes(65536))
                        time.sleep(0.01)
                except BrokenPipeError:
                    pass

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    try:
        yield
    finally:
        done.set()
        # The writer may wait in the open for a reader that never comes: be that reader.
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        writer.join(timeout=10)
        os.close(reader)
