"""Every command through Python gives what the command-line tool gives on
the same input: the same pixels, the same measurement, or the same refusal
with the same message and code. The cases come from the command table, so a
new command is covered here without a new test.

Two runs per command and picture kind: the defaults (with an example value
for what the command cannot do without, as the reference pages do), and
every parameter at the top of its range or its last choice, which the
library may refuse; either way both front ends must agree.
"""
import glob
import json
import os
import re
import subprocess

import numpy as np
import pytest

import qxfx
from conftest import in_fresh_thread, small_pictures

TABLE = qxfx.table()
KINDS = ("colour", "gray", "gray16", "bilevel")
REGION = "ellipse:4,3,30,24"
# Flags that make a command ask at the terminal, which neither front end
# has here.
PROMPTS = {"ask-password"}


def _example(p, folder):
    """(CLI text, Python value) for a parameter that needs one."""
    kind = p["type"]
    if kind == "integer":
        return str(int(p["min"])), int(p["min"])
    if kind == "number":
        return repr(float(p["min"])), float(p["min"])
    if kind == "kernel":
        return "0,-1,0;-1,5,-1;0,-1,0", [[0, -1, 0], [-1, 5, -1], [0, -1, 0]]
    if kind == "points":
        return "0,0;64,96;192,160;255,255", [(0, 0), (64, 96), (192, 160), (255, 255)]
    if kind == "text":
        return "hello", "hello"
    if kind == "colour":
        return "#FF8000", (255, 128, 0)
    if kind == "choice":
        return p["choices"][0]["name"], p["choices"][0]["name"]
    if kind == "file":
        return folder["tiles"], folder["tiles"]
    if kind == "picture":
        return folder["second"], folder["second_array"]
    return None


def _top(p, folder):
    """(CLI text, Python value) at the top of the parameter's range."""
    kind = p["type"]
    if kind == "integer":
        return str(int(p["max"])), int(p["max"])
    if kind == "number":
        return repr(float(p["max"])), float(p["max"])
    if kind == "choice":
        return p["choices"][-1]["name"], p["choices"][-1]["name"]
    if kind == "colour":
        return "40,200,120", (40, 200, 120)
    return _example(p, folder)


def _second_picture(picture):
    """A gradient of the picture's kind and size, for picture parameters."""
    h, w = picture.shape[:2]
    ramp = (np.add.outer(np.arange(h) * 7, np.arange(w) * 5) % 256).astype(np.uint8)
    if picture.ndim == 3:
        return np.ascontiguousarray(np.stack([ramp, ramp[::-1], 255 - ramp], axis=2))
    if picture.dtype == np.uint16:
        return (ramp.astype(np.uint16) << 8) | 0x5A
    if picture.dtype == bool:
        return ramp > 100
    return ramp


def _cli(cli, command, args, source, output):
    line = [cli, command, "-q"] + args
    if source is not None:
        line.append(source)
    if output is not None:
        line.append(output)
    return subprocess.run(line, capture_output=True, text=True, timeout=120)


def _python(command, image, kwargs):
    function = getattr(qxfx, qxfx._commands.python_name(command))
    if image is None:
        return in_fresh_thread(function, **kwargs)
    return in_fresh_thread(function, image, **kwargs)


def _compare(cmd, cli_run, output, image, kwargs):
    """The Python call against what the command-line tool did."""
    name = cmd["name"]
    if cli_run.returncode == 0:
        got = _python(name, image, kwargs)
        if cmd["output"] == "json":
            assert got == json.loads(cli_run.stdout), name
        else:
            want = qxfx.imread(output)
            assert got.dtype == want.dtype and got.shape == want.shape, name
            np.testing.assert_array_equal(got, want, err_msg=name)
        return
    # "qxfx: NAME: MESSAGE (CODE)"; a file the tool could not read is
    # told without the command's name.
    line = cli_run.stderr.strip().splitlines()[-1]
    expected_error = (ValueError, TypeError) if cli_run.returncode == 2 else qxfx.Error
    with pytest.raises(expected_error) as caught:
        _python(name, image, kwargs)
    text = str(caught.value)
    code = int(line.rsplit("(", 1)[1].rstrip(")"))
    assert line == "qxfx: %s (%d)" % (text, code), name
    if cli_run.returncode == 1:
        assert caught.value.code == code, name


def _cases():
    for cmd in TABLE:
        kinds = KINDS if cmd["input"] == "picture" else (None,)
        for kind in kinds:
            for variant in ("defaults", "top"):
                yield pytest.param(cmd, kind, variant, id="%s-%s-%s" % (cmd["name"], kind or "none", variant))


@pytest.fixture(scope="module")
def pictures(coffee):
    return small_pictures(coffee)


@pytest.fixture(scope="module")
def tiles(tmp_path_factory, pictures):
    """A folder of a few small tile pictures, for commands that read one."""
    folder = tmp_path_factory.mktemp("tiles")
    base = pictures["colour"]
    for i in range(4):
        qxfx.imwrite(str(folder / ("tile%d.png" % i)), np.ascontiguousarray(np.roll(base, 9 * i, axis=1)[:12, :12]))
    return str(folder)


@pytest.mark.parametrize("cmd,kind,variant", list(_cases()))
def test_python_matches_the_command_line_tool(cli, cmd, kind, variant, pictures, tiles, tmp_path):
    folder = {"tiles": tiles}
    image = None
    source = None
    if kind is not None:
        image = pictures[kind]
        source = str(tmp_path / "in.png")
        qxfx.imwrite(source, image)
        second = _second_picture(image)
        folder["second"] = str(tmp_path / "second.png")
        folder["second_array"] = second
        qxfx.imwrite(folder["second"], second)
    output = str(tmp_path / "out.png") if cmd["output"] == "picture" else None

    def arguments(params):
        args, kwargs = [], {}
        for p, (text, value) in params:
            if p["type"] == "flag":
                if value:
                    args.append("--" + p["name"])
            else:
                args += ["--" + p["name"], text]
            kwargs[qxfx._commands.python_name(p["name"])] = value
        return args, kwargs

    if variant == "defaults":
        needed = [(p, _example(p, folder)) for p in cmd["params"] if p["required"]]
        # When the command's check wants one of several options, each
        # optional one without a default in turn, as the reference pages do.
        optional = [p for p in cmd["params"]
                    if not p["required"] and "default" not in p and p["type"] != "flag"
                    and _example(p, folder) is not None]
        attempts = [needed] + [needed + [(p, _example(p, folder))] for p in optional]
    else:
        params = []
        for p in cmd["params"]:
            if p["name"] in PROMPTS:
                continue
            if p["type"] == "flag":
                params.append((p, ("", True)))
            elif "default" in p or p["required"]:
                params.append((p, _top(p, folder)))
        attempts = [params]

    for params in attempts:
        args, kwargs = arguments(params)
        run = _cli(cli, cmd["name"], args, source, output)
        if run.returncode == 2 and params is not attempts[-1]:
            continue
        if run.returncode != 0 and "(-30)" in run.stderr and kind is not None:
            # a command that reads a region: both front ends get one
            args.append("--region")
            args.append(REGION)
            kwargs["region"] = REGION
            run = _cli(cli, cmd["name"], args, source, output)
        _compare(cmd, run, output, image, kwargs)
        return


def test_the_table_covers_every_command_of_the_tool(cli):
    listed = subprocess.run([cli, "list"], capture_output=True, text=True, check=True).stdout
    names = {line.split()[0] for line in listed.splitlines() if line.startswith("  ")}
    assert names == {cmd["name"] for cmd in TABLE}
    assert set(qxfx.commands) == {qxfx._commands.python_name(n) for n in names}


def test_each_command_declares_the_library_calls_of_its_entry():
    # What a failure is attributed to: the Qx_ calls written in the entry.
    from conftest import SOURCE_DIR
    declared = {cmd["name"]: cmd["exports"] for cmd in TABLE}
    found = {}
    for path in glob.glob(os.path.join(SOURCE_DIR, "commands", "families", "*.cpp")):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        entries = re.split(r'\n\s*\.name = "', text)[1:]
        for entry in entries:
            name = entry.split('"', 1)[0]
            calls = sorted(set(re.findall(r"\b(Qx_\w+)\s*\(", entry.split("Registration", 1)[0])))
            found[name] = ", ".join(calls)
    assert found == declared
