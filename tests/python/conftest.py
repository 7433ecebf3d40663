"""Shared fixtures of the Python package's tests.

QXFX_CLI names the command-line tool (the oracle of the parity test) and
QXFX_SOURCE_DIR the source tree (for the sample picture); CTest sets both.
"""
import os
import threading

import numpy as np
import pytest

import qxfx

SOURCE_DIR = os.environ.get("QXFX_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))
SAMPLE = os.path.join(SOURCE_DIR, "samples", "coffee.png")

try:
    import hypothesis

    hypothesis.settings.register_profile(
        "qxfx", deadline=None, database=None, derandomize=True, max_examples=60,
        suppress_health_check=[hypothesis.HealthCheck.too_slow])
    hypothesis.settings.load_profile("qxfx")
except ImportError:  # the property tests skip themselves
    pass


@pytest.fixture(scope="session")
def cli():
    path = os.environ.get("QXFX_CLI")
    if not path or not os.path.exists(path):
        pytest.skip("QXFX_CLI does not name the qxfx command-line tool")
    return path


@pytest.fixture(scope="session")
def coffee():
    """The sample picture, H x W x 3 uint8 R,G,B."""
    return qxfx.imread(SAMPLE)


def small_pictures(coffee):
    """A small piece of the sample in each kind an array can hold."""
    colour = np.ascontiguousarray(coffee[150:182, 260:300])
    gray = (colour.astype(np.uint32) * [77, 150, 29]).sum(axis=2) // 256
    gray = gray.astype(np.uint8)
    # 16 bits with low bytes of their own, so that a front end dropping
    # them shows
    gray16 = (gray.astype(np.uint16) << 8) | ((np.arange(gray.size, dtype=np.uint16).reshape(gray.shape) * 37) & 0xFF)
    bilevel = gray > 120
    return {"colour": colour, "gray": gray, "gray16": gray16, "bilevel": bilevel}


def in_fresh_thread(function, *args, **kwargs):
    """Runs a call on a new thread: the library's random generator is per
    thread and starts from the same state in each, as in a new process."""
    box = {}

    def body():
        try:
            box["value"] = function(*args, **kwargs)
        except BaseException as e:  # handed to the caller's thread
            box["error"] = e

    t = threading.Thread(target=body)
    t.start()
    t.join()
    if "error" in box:
        raise box["error"]
    return box["value"]
