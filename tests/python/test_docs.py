"""The examples of docs/python.md run as written (on the sample picture)."""
import os
import re

import pytest

from conftest import SOURCE_DIR

DOC = os.path.join(SOURCE_DIR, "docs", "python.md")


def examples():
    with open(DOC, encoding="utf-8") as f:
        blocks = re.findall(r"```python\n(.*?)```", f.read(), re.S)
    # the batches need files and a scheduler of their own; they are tested in test_batch
    return [b for b in blocks if "batch(" not in b]


@pytest.mark.parametrize("code", examples(), ids=lambda c: c.strip().splitlines()[0][:40])
def test_the_example_runs(code, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    os.symlink(os.path.join(SOURCE_DIR, "samples"), tmp_path / "samples")
    exec(compile(code, DOC, "exec"), {"__name__": "example"})
    assert (tmp_path / "out.png").exists()
