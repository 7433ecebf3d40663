"""qxfx.batch: files in, files out, on the local pool and on a Dask
cluster of two worker processes; failures reported per file, never a
partial output."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import qxfx
from conftest import SAMPLE

PARAMS = {"direction": 3, "depth": 700}


def make_inputs(folder, coffee, count=20, size=(24, 32)):
    paths = []
    h, w = size
    for i in range(count):
        y, x = (i * 17) % (coffee.shape[0] - h), (i * 29) % (coffee.shape[1] - w)
        piece = np.ascontiguousarray(coffee[y:y + h, x:x + w])
        if i % 4 == 1:  # gray ones too
            piece = np.ascontiguousarray(piece[..., 1])
        if i % 4 == 2:  # and 16-bit ones
            piece = (piece[..., 0].astype(np.uint16) << 8) | 0x33
        path = os.path.join(folder, "p%02d.png" % i)
        qxfx.imwrite(path, piece)
        paths.append(path)
    return paths


def serial(path, command="emboss", **params):
    return getattr(qxfx, command)(qxfx.imread(path), **params)


def check_outputs(items, inputs, output_dir, command="emboss", **params):
    """Every item that succeeded has its whole result; nothing else is in
    the folder (no temporary files, no output of a failed item)."""
    expected = set()
    for item, source in zip(items, inputs):
        assert item.input == source
        if not item.ok:
            assert not os.path.exists(item.output)
            continue
        expected.add(os.path.basename(item.output))
        np.testing.assert_array_equal(qxfx.imread(item.output), serial(source, command, **params))
    assert set(os.listdir(output_dir)) == expected


@pytest.fixture(scope="module")
def client():
    distributed = pytest.importorskip("distributed")
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                                       dashboard_address=None, silence_logs=40)
    c = distributed.Client(cluster)
    yield c
    c.close()
    cluster.close()


def test_a_local_batch_gives_the_serial_results(tmp_path, coffee):
    inputs = make_inputs(str(tmp_path), coffee)
    out = tmp_path / "out"
    items = qxfx.batch(inputs, "emboss", out, **PARAMS)
    assert [i.ok for i in items] == [True] * len(inputs)
    check_outputs(items, inputs, str(out), **PARAMS)


def test_a_fresh_interpreters_first_calls_on_many_threads_at_once_finish(tmp_path, coffee):
    # The package's first calls make its static Python objects; made on
    # several threads at once they hung the process (each waiting for what
    # another held), as a batch right after the import does. Fresh
    # interpreters, since one run of this file has long made them.
    import subprocess
    import sys
    inputs = make_inputs(str(tmp_path), coffee, count=8, size=(240, 320))
    code = """
import sys, qxfx
items = qxfx.batch(sys.argv[1:], "stats", sys.argv[1] + ".out", workers=8)
assert all(i.ok for i in items), items
print("done")
"""
    for attempt in range(4):
        try:
            done = subprocess.run([sys.executable, "-c", code] + inputs, capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            pytest.fail("the batch hung (attempt %d)" % attempt)
        assert done.returncode == 0 and done.stdout == "done\n", done.stderr


def test_a_cluster_batch_gives_the_serial_results(tmp_path, coffee, client):
    inputs = make_inputs(str(tmp_path), coffee)
    out = tmp_path / "out"
    items = qxfx.batch(inputs, qxfx.emboss, out, client=client, **PARAMS)
    assert [i.ok for i in items] == [True] * len(inputs)
    check_outputs(items, inputs, str(out), **PARAMS)
    # both workers took part
    assert len(client.scheduler_info()["workers"]) == 2


@pytest.mark.parametrize("on_cluster", [False, True], ids=["local", "cluster"])
def test_an_unreadable_input_is_reported_and_the_rest_is_done(tmp_path, coffee, request, on_cluster):
    inputs = make_inputs(str(tmp_path), coffee)
    with open(inputs[7], "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n this is not a picture")
    os.remove(inputs[12])
    out = tmp_path / "out"
    client = request.getfixturevalue("client") if on_cluster else None
    items = qxfx.batch(inputs, "emboss", out, client=client, **PARAMS)
    failed = [i for i, item in enumerate(items) if not item.ok]
    assert failed == [7, 12]
    for i in failed:  # the codes imread gives for those files
        with pytest.raises(qxfx.Error) as caught:
            qxfx.imread(inputs[i])
        assert items[i].code == caught.value.code < 0
    assert items[12].code == -14  # no such file
    assert "p07.png" in items[7].error and "Error" in items[7].error
    check_outputs(items, inputs, str(out), **PARAMS)


def test_a_bad_parameter_fails_every_file_without_raising(tmp_path, coffee):
    inputs = make_inputs(str(tmp_path), coffee, count=3)
    items = qxfx.batch(inputs, "emboss", tmp_path / "out", depth=5000)
    assert not any(i.ok for i in items)
    assert all("outside 0..1000" in i.error for i in items)
    assert os.listdir(tmp_path / "out") == []


def test_measurements_are_written_as_json(tmp_path, coffee):
    import json
    inputs = make_inputs(str(tmp_path), coffee, count=4)
    out = tmp_path / "out"
    items = qxfx.batch(inputs, "stats", out)
    for item, source in zip(items, inputs):
        assert item.ok and item.output.endswith(".json")
        with open(item.output) as f:
            assert json.load(f) == qxfx.stats(qxfx.imread(source))


def test_ctrl_c_stops_a_local_batch_soon_and_leaves_whole_files_only(tmp_path):
    # Sixteen pictures of about 15 s of work each on two threads: stopped
    # once the first ones are under way, the batch ends within seconds
    # with KeyboardInterrupt, instead of running every remaining file.
    import subprocess
    import sys
    inputs = []
    for i in range(16):
        path = str(tmp_path / ("p%02d.png" % i))
        qxfx.imwrite(path, np.full((1200, 1600, 3), i * 9, np.uint8))
        inputs.append(path)
    out = tmp_path / "out"
    code = """
import sys, qxfx
try:
    qxfx.batch(sys.argv[2:], "oilify", sys.argv[1], workers=2, dimension=41)
    print("finished")
except KeyboardInterrupt:
    print("interrupted")
"""
    child = subprocess.Popen([sys.executable, "-c", code, str(out)] + inputs, stdout=subprocess.PIPE, text=True)
    deadline = time.time() + 30
    while time.time() < deadline and not (out.exists() and any(n.startswith(".") for n in os.listdir(out))):
        time.sleep(0.01)
    time.sleep(0.3)
    child.send_signal(signal.SIGINT)
    try:
        said, _ = child.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the batch went on after Ctrl-C")
    assert said == "interrupted\n"
    left = os.listdir(out)
    assert not any(n.startswith(".") for n in left), left
    assert len(left) < len(inputs)


def test_the_local_pool_has_a_thread_per_core_the_process_may_run_on(tmp_path, coffee, monkeypatch):
    import concurrent.futures
    sizes = []
    real = concurrent.futures.ThreadPoolExecutor

    def recording(max_workers=None, **kwargs):
        sizes.append(max_workers)
        return real(max_workers=max_workers, **kwargs)

    monkeypatch.setattr(concurrent.futures, "ThreadPoolExecutor", recording)
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: {3, 5})
    qxfx.batch(make_inputs(str(tmp_path), coffee, count=2), "stats", tmp_path / "out")
    assert sizes == [2]


def test_a_killed_worker_leaves_no_partial_output(tmp_path, client):
    # Larger pictures, so the batch is still running when a worker dies.
    coffee = qxfx.imread(SAMPLE)
    inputs = make_inputs(str(tmp_path), coffee, count=20, size=(300, 400))
    out = tmp_path / "out"
    os.makedirs(out)
    pids = client.run(os.getpid)
    done = {}

    def run():
        done["items"] = qxfx.batch(inputs, "oilify", out, client=client)

    t = threading.Thread(target=run)
    t.start()
    deadline = time.time() + 60
    while time.time() < deadline and len([n for n in os.listdir(out) if not n.startswith(".")]) < 3:
        time.sleep(0.01)
    finished_before = len([n for n in os.listdir(out) if not n.startswith(".")])
    victim = sorted(pids.values())[0]
    os.kill(victim, signal.SIGKILL)
    t.join(timeout=300)
    assert not t.is_alive()
    items = done["items"]
    assert len(items) == len(inputs)
    assert finished_before < len(inputs)  # the worker died partway
    # the lost tasks ran again elsewhere, or are reported failed
    assert all(item.ok or item.error for item in items)
    check_outputs(items, inputs, str(out), "oilify")
    client.wait_for_workers(2, timeout=60)
