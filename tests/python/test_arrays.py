"""Arrays in and out of the package: shapes, dtypes, layouts, out= and
inplace=, the refusals, progress and stops, threads, and the library's
counts of live objects after every call."""
import os
import signal
import threading
import time

import numpy as np
import pytest

import qxfx
from qxfx import _core

# The spatial filter with this kernel gives every picture back unchanged,
# so what comes out shows what the package made of what went in.
IDENTITY = [[0, 0, 0], [0, 1, 0], [0, 0, 0]]


@pytest.fixture(autouse=True)
def nothing_left_behind():
    before = _core.outstanding()
    yield
    assert _core.outstanding() == before


def noise(shape, dtype, seed=1):
    rng = np.random.default_rng(seed)
    if dtype == bool:
        return rng.integers(0, 2, shape).astype(bool)
    return rng.integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


# 4 x 8: rows of whole 32-bit words in every kind, which the library takes
# without padding them
SHAPES = [(1, 1), (1, 9), (9, 1), (5, 7), (4, 8)]
KINDS = [(np.uint8, ()), (np.uint8, (3,)), (np.uint16, ()), (np.uint16, (3,)), (bool, ())]


@pytest.mark.parametrize("hw", SHAPES, ids=lambda s: "%dx%d" % s)
@pytest.mark.parametrize("dtype,channels", KINDS, ids=["u8", "u8x3", "u16", "u16x3", "bool"])
@pytest.mark.parametrize("rgb", [True, False], ids=["rgb", "bgr"])
def test_pictures_of_every_size_and_kind_come_back_as_they_went_in(hw, dtype, channels, rgb):
    a = noise(hw + channels, dtype)
    got = qxfx.spatial_filter(a, kernel=IDENTITY, rgb=rgb)
    assert got.dtype == a.dtype and got.shape == a.shape
    np.testing.assert_array_equal(got, a)
    assert not np.shares_memory(got, a)


@pytest.mark.parametrize("dtype,channels", KINDS, ids=["u8", "u8x3", "u16", "u16x3", "bool"])
def test_files_keep_depth_and_kind(tmp_path, dtype, channels):
    a = noise((6, 11) + channels, dtype)
    path = str(tmp_path / "a.png")
    qxfx.imwrite(path, a)
    back = qxfx.imread(path)
    assert back.dtype == a.dtype and back.shape == a.shape
    np.testing.assert_array_equal(back, a)


def test_png_compression_changes_the_size_not_the_pixels(tmp_path):
    ramp = (np.add.outer(np.arange(48), np.arange(64)) % 256).astype(np.uint8)
    a = np.dstack([ramp, ramp.T[:48, :48].repeat(2, axis=1)[:, :64], 255 - ramp])
    sizes = {}
    for level in (0, 9, None):
        path = tmp_path / ("c%s.png" % level)
        qxfx.imwrite(str(path), a, compression=level)
        np.testing.assert_array_equal(qxfx.imread(str(path)), a)
        sizes[level] = path.stat().st_size
    assert sizes[0] > 2 * sizes[9]
    qxfx.imwrite(str(tmp_path / "two.png"), a, compression=2)
    assert (tmp_path / "two.png").read_bytes() == (tmp_path / "cNone.png").read_bytes()
    for bad in (-1, 10):
        with pytest.raises(ValueError, match="compression"):
            qxfx.imwrite(str(tmp_path / "bad.png"), a, compression=bad)


def test_what_a_file_cannot_hold_is_said(tmp_path):
    # a name without a picture's extension names what to do, and no file is made
    for name in ("a.gif", "noext", "a.png.bak"):
        with pytest.raises(qxfx.Error, match="cannot tell its format: name it .png, .jpg or .jpeg"):
            qxfx.imwrite(str(tmp_path / name), noise((4, 4), np.uint8))
    assert list(tmp_path.iterdir()) == []
    # 16 bits into a JPEG's 8 warns, as the tool does
    deep = np.full((8, 8, 3), 51400, np.uint16)
    with pytest.warns(UserWarning, match="JPEG holds 8 bits a sample"):
        qxfx.imwrite(str(tmp_path / "a.jpg"), deep)
    np.testing.assert_allclose(qxfx.imread(str(tmp_path / "a.jpg")), 200, atol=2)


def test_colour_order_follows_rgb():
    # one pure channel at a time: stats reads it by its name
    for index, name in enumerate(("red", "green", "blue")):
        a = np.zeros((4, 4, 3), np.uint8)
        a[..., index] = 200
        assert qxfx.stats(a, channel=name)["mean"] == 200
        # the same array read as B,G,R puts the samples in the mirrored channel
        mirrored = ("red", "green", "blue")[2 - index]
        assert qxfx.stats(a, channel=mirrored, rgb=False)["mean"] == 200


def test_bgr_in_bgr_out():
    a = noise((6, 5, 3), np.uint8)
    np.testing.assert_array_equal(qxfx.spatial_filter(a, kernel=IDENTITY, rgb=False), a)
    # noise on the red channel only: the same pixels whichever way round
    # the caller keeps them
    rgb = qxfx.add_noise(a, channel="red", seed=3, range=60)
    assert (rgb[..., 0] != a[..., 0]).any()
    np.testing.assert_array_equal(rgb[..., 1:], a[..., 1:])
    bgr = qxfx.add_noise(np.ascontiguousarray(a[..., ::-1]), channel="red", seed=3, range=60, rgb=False)
    np.testing.assert_array_equal(bgr[..., ::-1], rgb)


def test_a_view_too_large_to_copy_raises_memory_error():
    # A broadcast view costs nothing until it is copied; its copy cannot be
    # had, and that is raised as numpy raises it, in every place a view is
    # copied (the picture, a second picture, a mask), never a crash.
    code = """
import numpy as np, qxfx
huge = np.broadcast_to(np.uint8(7), (2 ** 31 - 1, 2 ** 31 - 1))
small = np.zeros((4, 4), np.uint8)
calls = [lambda: qxfx.gaussian(huge), lambda: qxfx.imwrite("never.png", huge),
         lambda: qxfx.region_perimeter(small, region=np.broadcast_to(True, (4, 4)))]
for call in calls[:2]:
    try:
        call()
        raise SystemExit("copied")
    except MemoryError:
        pass
assert calls[2]() == qxfx.region_perimeter(small, region=np.ones((4, 4), bool))
print("raised")
"""
    import subprocess
    import sys
    done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=os.getcwd())
    assert done.returncode == 0 and done.stdout == "raised\n", (done.returncode, done.stdout, done.stderr)


@pytest.mark.parametrize("view", [
    lambda a: a[:, ::2],
    lambda a: a[::-1],
    lambda a: a[1:-1, 2:-3],
    lambda a: np.asfortranarray(a),
    lambda a: a.transpose(1, 0, 2),
    lambda a: a[..., ::-1],
], ids=["every-other-column", "rows-reversed", "cropped", "fortran", "transposed", "channels-reversed"])
def test_strided_views_are_read_as_numpy_sees_them(view):
    a = noise((12, 14, 3), np.uint8)
    v = view(a)
    assert not v.flags.c_contiguous
    want = qxfx.gaussian(np.ascontiguousarray(v))
    np.testing.assert_array_equal(qxfx.gaussian(v), want)


def test_inplace_writes_into_the_array():
    a = noise((10, 12, 3), np.uint8)
    want = qxfx.emboss(a, depth=700)
    got = qxfx.emboss(a, depth=700, inplace=True)
    assert got is a
    np.testing.assert_array_equal(a, want)


def test_out_receives_the_result():
    a = noise((10, 12), np.uint16)
    out = np.zeros_like(a)
    got = qxfx.gaussian(a, out=out)
    assert got is out
    np.testing.assert_array_equal(out, qxfx.gaussian(a))


@pytest.mark.parametrize("make_target,error", [
    (lambda a: a.copy().view(), None),  # a plain writable copy is fine
    (lambda a: np.zeros(a.shape, np.uint16), ValueError),  # another dtype
    (lambda a: np.zeros(a.shape[:2], np.uint8), ValueError),  # gray for colour
    (lambda a: np.zeros((a.shape[0] + 1,) + a.shape[1:], np.uint8), ValueError),  # another size
    (lambda a: np.zeros((a.shape[0], a.shape[1] * 2, 3), np.uint8)[:, ::2], ValueError),  # strided
    (lambda a: np.zeros(a.shape, np.float32), TypeError),
    (lambda a: a.tolist(), TypeError),
], ids=["fine", "dtype", "channels", "size", "strided", "float", "list"])
def test_out_must_fit_the_result(make_target, error):
    a = noise((6, 8, 3), np.uint8)
    target = make_target(a)
    snapshot = np.array(target, copy=True) if isinstance(target, np.ndarray) else None
    if error is None:
        qxfx.gaussian(a, out=target)
        return
    with pytest.raises(error):
        qxfx.gaussian(a, out=target)
    if snapshot is not None:
        np.testing.assert_array_equal(target, snapshot)


def test_read_only_arrays_are_refused_in_place_and_left_alone():
    a = noise((6, 8), np.uint8)
    a.flags.writeable = False
    before = a.copy()
    with pytest.raises(ValueError, match="read-only"):
        qxfx.gaussian(a, inplace=True)
    np.testing.assert_array_equal(a, before)
    # reading one is fine
    np.testing.assert_array_equal(qxfx.gaussian(a), qxfx.gaussian(before))


def test_a_result_of_another_size_is_refused_in_place():
    a = noise((20, 20, 3), np.uint8)
    before = a.copy()
    # 10 pixels on the other sides by default
    assert qxfx.add_border(a, left=3, location="outside").shape == (40, 33, 3)
    with pytest.raises(ValueError, match="the result"):
        qxfx.add_border(a, left=3, location="outside", inplace=True)
    np.testing.assert_array_equal(a, before)


@pytest.mark.parametrize("image,error", [
    (np.zeros((4, 4), np.float64), TypeError),
    (np.zeros((4, 4), np.int16), TypeError),
    (np.zeros((4, 4), np.uint32), TypeError),
    (np.zeros((4, 4), ">u2"), TypeError),
    (np.zeros((4, 4, 4), np.uint8), ValueError),
    (np.zeros((4, 4, 1), np.uint8), ValueError),
    (np.zeros((4, 4, 3), bool), ValueError),
    (np.zeros(16, np.uint8), ValueError),
    (np.zeros((2, 4, 4, 3), np.uint8), ValueError),
    (np.zeros((0, 5), np.uint8), ValueError),
    (np.zeros((5, 0, 3), np.uint8), ValueError),
    ([[1, 2], [3, 4]], TypeError),
    (None, TypeError),
], ids=["float64", "int16", "uint32", "big-endian", "4-channels", "1-channel", "bool-colour", "1-d", "4-d",
        "no-rows", "no-columns", "list", "none"])
def test_arrays_the_library_has_no_picture_for_are_refused(image, error):
    with pytest.raises(error):
        qxfx.gaussian(image)


@pytest.mark.parametrize("call,error,message", [
    (lambda a: qxfx.emboss(a, depth=1001), ValueError, "emboss: --depth 1001 is outside 0..1000"),
    (lambda a: qxfx.emboss(a, depth=-1), ValueError, "emboss: --depth -1 is outside 0..1000"),
    (lambda a: qxfx.emboss(a, depth=2 ** 70), ValueError, "--depth 1180591620717411303424 is outside 0..1000"),
    (lambda a: qxfx.emboss(a, depth=-2 ** 64), ValueError, "--depth -18446744073709551616 is outside 0..1000"),
    (lambda a: qxfx.emboss(a, depth="600"), TypeError, "depth must be an integer, not str"),
    (lambda a: qxfx.emboss(a, depth=6.5), TypeError, "depth must be an integer, not float"),
    (lambda a: qxfx.emboss(a, depth=True), TypeError, "depth must be an integer, not bool"),
    (lambda a: qxfx.emboss(a, deepth=5), TypeError, "unexpected keyword argument 'deepth'"),
    (lambda a: qxfx.stats(a, channel="purple"), ValueError, "--channel 'purple' is not one of"),
    (lambda a: qxfx.spatial_filter(a, kernel=[[1, 2], [3]]), ValueError, "rows of different lengths"),
    (lambda a: qxfx.spatial_filter(a, kernel=[[1, 2, 3]]), ValueError, "not square"),
    (lambda a: qxfx.spatial_filter(a, kernel=[[1, "x"], [1, 1]]), TypeError, "must be an integer"),
    (lambda a: qxfx.spatial_filter(a, kernel=7), TypeError, "kernel must be a list of rows"),
    (lambda a: qxfx.user_filter(a), TypeError, "missing required keyword argument 'kernel'"),
    (lambda a: qxfx.gaussian(a, progress=5), TypeError, "progress must be callable"),
    (lambda a: qxfx.gaussian(a, rgb="yes"), TypeError, "rgb must be True or False"),
    (lambda a: qxfx.gaussian(a, inplace=True, out=np.zeros_like(a)), TypeError, "not both"),
], ids=["above", "below", "huge", "huge-negative", "str", "float", "bool", "unknown", "choice", "ragged", "square", "kernel-cell",
        "kernel-type", "required", "progress", "rgb", "out-and-inplace"])
def test_bad_values_raise_with_the_command_line_tools_words(call, error, message):
    a = noise((6, 6), np.uint8)
    with pytest.raises(error) as caught:
        call(a)
    assert message in str(caught.value)


def test_values_in_the_command_line_tools_text_are_taken_too():
    a = noise((9, 9, 3), np.uint8)
    kernel = [[0, -1, 0], [-1, 5, -1], [0, -1, 0]]
    np.testing.assert_array_equal(qxfx.spatial_filter(a, kernel="0,-1,0;-1,5,-1;0,-1,0"),
                                  qxfx.spatial_filter(a, kernel=kernel))
    np.testing.assert_array_equal(qxfx.spatial_filter(a, kernel=np.array(kernel)),
                                  qxfx.spatial_filter(a, kernel=kernel))
    assert qxfx.curve_points(points=[(0, 0), (500, 700), (1000, 1000)]) == \
        qxfx.curve_points(points="0,0;500,700;1000,1000")


def test_a_library_failure_raises_error_with_its_code(tmp_path):
    with pytest.raises(qxfx.Error) as caught:
        qxfx.imread(str(tmp_path / "missing.png"))
    assert caught.value.code == -14
    assert caught.value.export == "Qx_LoadBitmap"
    # a picture with no hidden message
    with pytest.raises(qxfx.Error) as caught:
        qxfx.reveal(noise((16, 16, 3), np.uint8))
    assert caught.value.code < 0
    assert caught.value.export == "Qx_ExtractMessageFromBitmap"
    assert str(caught.value).startswith("reveal: ")


def test_measurements_are_dicts():
    a = np.full((4, 5), 7, np.uint8)
    a[0, 0] = 9
    s = qxfx.stats(a, channel="gray")
    assert s["pixel_count"] == 20 and s["minimum"] == 7 and s["maximum"] == 9
    assert s["mean"] == pytest.approx((19 * 7 + 9) / 20, abs=1e-3)


# ---- regions -------------------------------------------------------------

def test_region_shapes_and_masks_select_the_same_pixels():
    a = noise((16, 20, 3), np.uint8)
    mask = np.zeros((16, 20), bool)
    mask[3:11, 4:16] = True
    by_text = qxfx.emboss(a, region="rect:4,3,12,8")
    np.testing.assert_array_equal(qxfx.emboss(a, region=(4, 3, 12, 8)), by_text)
    np.testing.assert_array_equal(qxfx.emboss(a, region=mask), by_text)
    np.testing.assert_array_equal(qxfx.emboss(a, region=["rect:4,3,12,8"]), by_text)
    # outside the region the picture is untouched, inside it is the effect's
    np.testing.assert_array_equal(by_text[~mask], a[~mask])
    np.testing.assert_array_equal(by_text[mask], qxfx.emboss(a)[mask])


def test_grow_and_shrink_change_the_shapes_as_the_tool_does(tmp_path):
    import subprocess
    a = noise((16, 20), np.uint8)
    cli = os.environ.get("QXFX_CLI")
    qxfx.imwrite(str(tmp_path / "a.png"), a)
    for option, amount, rows, columns in [("grow", 2, (1, 13), (2, 18)), ("shrink", 1, (4, 10), (5, 15))]:
        mask = qxfx.region_mask(a, region=(4, 3, 12, 8), **{option: amount}) == 255
        ys, xs = np.nonzero(mask)
        assert (ys.min(), ys.max() + 1) == rows and (xs.min(), xs.max() + 1) == columns
        if cli and os.path.exists(cli):
            out = str(tmp_path / ("%s.png" % option))
            subprocess.run([cli, "region-mask", "-q", "--region", "rect:4,3,12,8", "--" + option, str(amount),
                            str(tmp_path / "a.png"), out], check=True)
            np.testing.assert_array_equal(qxfx.imread(out) == 255, mask)
    for kwargs, error, words in [
        (dict(region=(4, 3, 12, 8), grow=0), ValueError, "--grow 0 is outside 1..1073741824"),
        (dict(grow=2), ValueError, "--grow and --shrink need a --region"),
        (dict(region=(4, 3, 12, 8), grow=1, shrink=1), ValueError, "give --grow or --shrink, not both"),
        (dict(region=np.ones((16, 20), bool), grow=1), ValueError, "a mask is taken as it is"),
        (dict(region=(4, 3, 12, 8), shrink=1.5), TypeError, "shrink must be an integer"),
    ]:
        with pytest.raises(error, match=words):
            qxfx.emboss(a, **kwargs)


def test_a_mask_of_any_shape_is_its_pixels():
    a = noise((16, 20), np.uint8)
    mask = noise((16, 20), bool, seed=5)
    got = qxfx.emboss(a, region=mask)
    np.testing.assert_array_equal(got[~mask], a[~mask])
    np.testing.assert_array_equal(got[mask], qxfx.emboss(a)[mask])
    assert qxfx.region_perimeter(a, region=mask) == qxfx.region_perimeter(a, region=mask.copy())


def test_regions_combine_with_the_ops_in_a_list():
    a = noise((16, 20), np.uint8)
    mask = np.zeros((16, 20), bool)
    mask[2:12, 2:18] = True
    mask[5:8, 6:10] = False
    got = qxfx.emboss(a, region=["rect:2,2,16,10", "subtract", (6, 5, 4, 3)])
    np.testing.assert_array_equal(got, qxfx.emboss(a, region=mask))


@pytest.mark.parametrize("region,error", [
    (np.zeros((16, 20), bool), ValueError),  # selects nothing: never the whole picture
    (np.ones((15, 20), bool), ValueError),
    (np.ones((16, 20), np.uint8), TypeError),
    ("square:1,2,3,4", ValueError),
    ((1, 2, 3), ValueError),
    ((0, 0, 0, 0), ValueError),
    (["subtract"], ValueError),
    (5, TypeError),
], ids=["empty-mask", "mask-size", "mask-dtype", "shape-name", "short-tuple", "empty-rect", "op-only", "int"])
def test_bad_regions_are_refused(region, error):
    a = noise((16, 20), np.uint8)
    with pytest.raises(error):
        qxfx.emboss(a, region=region)


# ---- progress, stops, Ctrl-C, threads ----------------------------------------

def test_progress_reports_rise_on_the_calling_thread():
    seen, threads = [], set()

    def progress(percent):
        seen.append(percent)
        threads.add(threading.get_ident())

    qxfx.gaussian(noise((200, 300, 3), np.uint8), progress=progress)
    assert seen and seen == sorted(seen) and len(set(seen)) == len(seen)
    assert 0 <= seen[0] and seen[-1] <= 100
    assert threads == {threading.get_ident()}


def test_returning_false_stops_the_call_and_leaves_the_array():
    a = noise((200, 300, 3), np.uint8)
    before = a.copy()
    calls = []

    def progress(percent):
        calls.append(percent)
        return len(calls) < 3

    with pytest.raises(qxfx.Cancelled) as caught:
        qxfx.gaussian(a, inplace=True, progress=progress)
    assert caught.value.export == "Qx_GaussianFilterBitmap"
    assert len(calls) == 3
    np.testing.assert_array_equal(a, before)
    # the next call runs to its end
    np.testing.assert_array_equal(qxfx.gaussian(a), qxfx.gaussian(before))


def test_an_exception_in_progress_stops_the_call_and_is_raised():
    class Boom(Exception):
        pass

    def progress(percent):
        raise Boom(percent)

    with pytest.raises(Boom):
        qxfx.gaussian(noise((50, 60), np.uint8), progress=progress)


def test_ctrl_c_stops_a_long_call():
    a = noise((2000, 2000, 3), np.uint8)
    timer = threading.Timer(0.2, os.kill, (os.getpid(), signal.SIGINT))
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt) as caught:
            for _ in range(1000):  # longer than the timer, however fast the machine
                qxfx.oilify(a)
    finally:
        timer.cancel()
    # raised from inside a call, not between two of them
    assert caught.traceback[-1].path.name == "_commands.py"


def test_two_threads_give_what_serial_runs_give():
    pictures = [noise((120, 160, 3), np.uint8, seed=s) for s in range(4)]
    calls = [
        lambda p: qxfx.gaussian(p),
        lambda p: qxfx.emboss(p, direction=3, depth=800),
        lambda p: qxfx.oilify(p),
        lambda p: qxfx.spatial_filter(p, kernel=[[1, 2, 1], [2, 4, 2], [1, 2, 1]]),
    ]
    serial = [[call(p) for p in pictures] for call in calls]
    results = {}
    barrier = threading.Barrier(2)

    def worker(k):
        barrier.wait()
        for round_ in range(5):
            for i, call in enumerate(calls):
                j = (i + k + round_) % len(pictures)
                results[(k, round_, i, j)] = call(pictures[j])

    threads = [threading.Thread(target=worker, args=(k,)) for k in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert len(results) == 2 * 5 * len(calls)
    for (k, round_, i, j), got in results.items():
        np.testing.assert_array_equal(got, serial[i][j])


def test_the_gil_is_released_during_a_call():
    # A Python thread runs in the middle of a call of the main thread,
    # which it could not while the call held the GIL.
    a = noise((600, 600, 3), np.uint8)
    stop = threading.Event()
    ticks = []

    def count():
        while not stop.is_set():
            ticks.append(time.perf_counter())

    # One thread for the call: split over every core the call is over too
    # soon for the counting thread to be seen in its middle.
    before = qxfx.threads()
    qxfx.threads(1)
    t = threading.Thread(target=count)
    t.start()
    try:
        start = time.perf_counter()
        qxfx.oilify(a)
        end = time.perf_counter()
    finally:
        stop.set()
        t.join()
        qxfx.threads(before)
    quarter = (end - start) / 4
    assert any(start + quarter < tick < end - quarter for tick in ticks)


def test_the_functions_carry_the_tables_help():
    doc = qxfx.emboss.__doc__
    for p in qxfx.table():
        if p["name"] == "emboss":
            assert p["rule"] and p["rule"] in doc
            for param in p["params"]:
                assert param["description"] in doc
    sig = qxfx.emboss.__signature__
    assert "region" in sig.parameters and "out" in sig.parameters and "progress" in sig.parameters


def test_the_thread_setting_changes_no_pixel():
    a = noise((300, 200, 3), np.uint8)
    before = qxfx.threads()
    try:
        assert qxfx.threads(1) == 1
        one = qxfx.oilify(a)
        assert qxfx.threads(4) == 4
        np.testing.assert_array_equal(qxfx.oilify(a), one)
        with pytest.raises(ValueError):
            qxfx.threads(-1)
        with pytest.raises(TypeError):
            qxfx.threads("2")
        assert qxfx.threads() == 4
    finally:
        qxfx.threads(before)
