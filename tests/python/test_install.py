"""pip installs the package from a clean copy of the source tree into a
virtual environment that sees the system's numpy, with no package index,
and the package then works from outside the source folder.

With QXFX_BUILD_DIR naming a build folder (CTest sets it), the package is
made from that build's libraries, installed into a scratch prefix, and pip
compiles only the module; without it, pip builds the whole tree."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

from conftest import SOURCE_DIR

# Left out of the copy: what builds and tools leave in a working tree.
IGNORED = shutil.ignore_patterns("build*", ".git", "out", "__pycache__", "*.egg-info", ".hypothesis")


def test_pip_installs_a_working_package_from_a_clean_copy(tmp_path):
    source = tmp_path / "source"
    shutil.copytree(SOURCE_DIR, source, ignore=IGNORED, symlinks=True)
    venv = tmp_path / "venv"
    made = subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)],
                          capture_output=True, text=True)
    if made.returncode != 0:
        pytest.skip("no venv with pip for %s (Debian: python3-venv): %s" % (sys.executable, made.stderr.strip()))
    python = str(venv / "bin" / "python")

    env = {k: v for k, v in os.environ.items() if k not in ("PYTHONPATH", "QXFX_CLI")}
    env["PIP_NO_INDEX"] = "1"  # nothing may come from the network
    env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
    env.setdefault("CMAKE_BUILD_PARALLEL_LEVEL", str(os.cpu_count() or 2))
    # a compiler cache, where there is one, sees the copy as the tree
    env["CCACHE_BASEDIR"] = str(source)
    build = os.environ.get("QXFX_BUILD_DIR")
    if build:
        prefix = tmp_path / "prefix"
        subprocess.run(["cmake", "--install", build, "--prefix", str(prefix)],
                       check=True, capture_output=True, text=True)
        env["QXFX_PREFIX"] = str(prefix)
    installed = subprocess.run([python, "-m", "pip", "install", str(source / "python")],
                               capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert installed.returncode == 0, installed.stdout[-3000:] + installed.stderr[-3000:]

    check = textwrap.dedent("""
        import os, sys
        import numpy as np
        import qxfx
        here = os.path.dirname(qxfx.__file__)
        assert here.startswith(sys.prefix), here
        a = np.zeros((20, 30, 3), np.uint8)
        a[5:15, 10:20] = (200, 100, 50)
        out = qxfx.emboss(a, direction=1, depth=600)
        assert out.shape == a.shape and out.dtype == np.uint8 and (out != a).any()
        assert qxfx.stats(a, channel="red")["maximum"] == 200
        qxfx.imwrite("a.png", a)
        np.testing.assert_array_equal(qxfx.imread("a.png"), a)
        border = qxfx.add_border(a, style="gradient")  # the gradient module is there too
        assert border.shape == (40, 50, 3)
        # every library of the toolkit in the process is the package's own
        # copy, not one of the build or the prefix it was made from
        with open("/proc/self/maps") as maps:
            loaded = {line.split(None, 5)[5].strip() for line in maps if len(line.split(None, 5)) == 6}
        ours = sorted(p for p in loaded if os.path.basename(p).startswith("libqx"))
        assert ours and all(os.path.dirname(p) == os.path.realpath(here) for p in ours), (here, ours)
        print(len(qxfx.commands))
    """)
    run = subprocess.run([python, "-c", check], capture_output=True, text=True, env=env, cwd=str(tmp_path))
    assert run.returncode == 0, run.stderr
    assert int(run.stdout) == len(__import__("qxfx").commands)
