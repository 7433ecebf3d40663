"""Effects whose rule is a formula, against small numpy references written
from the formula, on pictures hypothesis draws (gray and colour, 8 and 16
bits, 1 to 12 pixels a side)."""
import numpy as np
import pytest

hypothesis = pytest.importorskip("hypothesis")
from hypothesis import given, strategies as st  # noqa: E402
from hypothesis.extra import numpy as hnp  # noqa: E402

import qxfx  # noqa: E402


@st.composite
def pictures(draw, dtype=None, colour=None, min_side=1, max_side=12):
    dtype = draw(st.sampled_from([np.uint8, np.uint16])) if dtype is None else dtype
    colour = draw(st.booleans()) if colour is None else colour
    h = draw(st.integers(min_side, max_side))
    w = draw(st.integers(min_side, max_side))
    shape = (h, w, 3) if colour else (h, w)
    return draw(hnp.arrays(dtype, shape, elements=st.integers(0, np.iinfo(dtype).max)))


def same_kind_as(picture):
    h, w = picture.shape[:2]
    return st.tuples(st.integers(1, 12), st.integers(1, 12)).flatmap(
        lambda hw: hnp.arrays(picture.dtype, hw + picture.shape[2:], elements=st.integers(0, np.iinfo(picture.dtype).max)))


# ---- spatial filter --------------------------------------------------------

def spatial_filter_reference(picture, kernel, divisor, bias):
    """Correlation with edge samples repeated, the sum divided truncating
    toward zero, the bias added (x 257 for 16 bits) and clamped."""
    k = np.asarray(kernel, np.int64)
    d = k.shape[0]
    a, e = (d - 1) // 2, d // 2
    p = picture.astype(np.int64)
    pad = [(a, e), (a, e)] + [(0, 0)] * (p.ndim - 2)
    padded = np.pad(p, pad, mode="edge")
    h, w = picture.shape[:2]
    s = np.zeros_like(p)
    for i in range(d):
        for j in range(d):
            s += k[i, j] * padded[i:i + h, j:j + w]
    v = s if divisor == 1 else np.trunc(s / divisor).astype(np.int64)
    if picture.dtype == np.uint8:
        return np.clip(v + bias, 0, 255).astype(np.uint8)
    return np.clip(v + 257 * bias, 0, 65535).astype(np.uint16)


@given(picture=pictures(),
       kernel=st.integers(1, 5).flatmap(lambda d: st.lists(st.lists(st.integers(-4, 4), min_size=d, max_size=d),
                                                            min_size=d, max_size=d)),
       divisor=st.integers(-6, 6).filter(lambda v: v != 0),
       bias=st.integers(-60, 60))
def test_spatial_filter_is_a_clamped_correlation(picture, kernel, divisor, bias):
    got = qxfx.spatial_filter(picture, kernel=kernel, divisor=divisor, bias=bias)
    np.testing.assert_array_equal(got, spatial_filter_reference(picture, kernel, divisor, bias))


# ---- alpha blend -------------------------------------------------------------

def alpha_blend_reference(dst, src, dst_x, dst_y, width, height, src_x, src_y, opacity):
    """The source rectangle laid over the destination's, both cut at their
    pictures' right and bottom edges; d = floor((d (S - w) + s w) / S)."""
    out = dst.copy()
    if opacity == 0:
        return out
    scale = 256 if dst.dtype == np.uint8 else 65536
    dh, dw = dst.shape[:2]
    sh, sw = src.shape[:2]
    rows = min(min(dst_y + height, dh) - dst_y, min(src_y + height, sh) - src_y)
    cols = min(min(dst_x + width, dw) - dst_x, min(src_x + width, sw) - src_x)
    if rows <= 0 or cols <= 0:
        return out
    d = dst[dst_y:dst_y + rows, dst_x:dst_x + cols].astype(np.uint64)
    s = src[src_y:src_y + rows, src_x:src_x + cols].astype(np.uint64)
    out[dst_y:dst_y + rows, dst_x:dst_x + cols] = (d * (scale - opacity) + s * opacity) // scale
    return out


@given(data=st.data())
def test_alpha_blend_mixes_the_rectangles_by_the_opacity(data):
    dst = data.draw(pictures(), "dst")
    src = data.draw(same_kind_as(dst), "src")
    top = np.iinfo(dst.dtype).max
    opacity = data.draw(st.one_of(st.just(0), st.just(top), st.integers(0, top)), "opacity")
    dst_x, dst_y = data.draw(st.integers(0, dst.shape[1])), data.draw(st.integers(0, dst.shape[0]))
    src_x, src_y = data.draw(st.integers(0, src.shape[1])), data.draw(st.integers(0, src.shape[0]))
    width, height = data.draw(st.integers(1, 14)), data.draw(st.integers(1, 14))
    got = qxfx.alpha_blend(dst, src=src, dst_x=dst_x, dst_y=dst_y, width=width, height=height,
                           src_x=src_x, src_y=src_y, opacity=opacity)
    want = alpha_blend_reference(dst, src, dst_x, dst_y, width, height, src_x, src_y, opacity)
    np.testing.assert_array_equal(got, want)


# ---- statistics --------------------------------------------------------------

def stats_reference(levels, start, end):
    inside = np.sort(levels[(levels >= start) & (levels <= end)].astype(np.int64))
    n = inside.size
    result = {"pixel_count": n, "total_pixel_count": levels.size}
    if n == 0:
        return dict(result, mean=0.0, std_dev=0.0, median=0, minimum=0, maximum=0, percent=0.0)
    mean = inside.sum() / n
    # the pixel of rank n // 2 counting from 1 (the lowest when n is 1)
    median = int(inside[max(n // 2 - 1, 0)])
    return dict(result, mean=mean, std_dev=float(np.sqrt(((inside - mean) ** 2).sum() / n)), median=median,
                minimum=int(inside[0]), maximum=int(inside[-1]), percent=n * 100 / levels.size)


@given(data=st.data())
def test_statistics_of_a_range_of_levels(data):
    picture = data.draw(pictures())
    top = int(np.iinfo(picture.dtype).max)
    start = data.draw(st.integers(0, top), "start")
    end = data.draw(st.integers(start, top), "end")
    if picture.ndim == 3:
        index = data.draw(st.integers(0, 2), "channel")
        channel, levels = ("red", "green", "blue")[index], picture[..., index]
    else:
        channel, levels = "gray", picture
    got = qxfx.stats(picture, channel=channel, start=start, end=end)
    want = stats_reference(levels, start, end)
    assert set(got) == set(want)
    for key in ("pixel_count", "total_pixel_count", "median", "minimum", "maximum"):
        assert got[key] == want[key], key
    for key in ("mean", "std_dev", "percent"):
        assert got[key] == pytest.approx(want[key], rel=1e-12, abs=1e-9), key


# ---- offset ------------------------------------------------------------------

def offset_reference(picture, dx, dy, fill, mode):
    """Pixel (x, y) takes the source pixel (x - dx, y - dy) when that is
    inside; otherwise the fill colour, the nearest edge pixel, its own old
    value or the wrapped-around pixel."""
    h, w = picture.shape[:2]
    limit_x, limit_y = (w - 1, h - 1) if mode == "repeat" else (w, h)
    if mode == "wrap":
        dx = int(np.fmod(dx, w))
        dy = int(np.fmod(dy, h))
    else:
        dx = max(-limit_x, min(limit_x, dx))
        dy = max(-limit_y, min(limit_y, dy))
    ys, xs = np.mgrid[0:h, 0:w]
    sx, sy = xs - dx, ys - dy
    inside = (sx >= 0) & (sx < w) & (sy >= 0) & (sy < h)
    out = picture.copy()
    out[inside] = picture[sy[inside], sx[inside]]
    outside = ~inside
    if mode == "color":
        scale = 1 if picture.dtype == np.uint8 else 257
        r, g, b = fill
        # a gray picture takes the colour's blue byte
        out[outside] = (np.array([r, g, b]) * scale) if picture.ndim == 3 else b * scale
    elif mode == "repeat":
        out[outside] = picture[np.clip(sy, 0, h - 1)[outside], np.clip(sx, 0, w - 1)[outside]]
    elif mode == "wrap":
        out[outside] = picture[(sy % h)[outside], (sx % w)[outside]]
    return out


@given(picture=pictures(),
       dx=st.integers(-30, 30), dy=st.integers(-30, 30),
       fill=st.tuples(st.integers(0, 255), st.integers(0, 255), st.integers(0, 255)),
       mode=st.sampled_from(["color", "repeat", "keep", "wrap"]))
def test_offset_moves_the_picture_and_fills_what_it_uncovers(picture, dx, dy, fill, mode):
    got = qxfx.offset(picture, horizontal_shift=dx, vertical_shift=dy, fill_color=fill, edge_mode=mode)
    np.testing.assert_array_equal(got, offset_reference(picture, dx, dy, fill, mode))


# ---- whatever the values, an answer or an exception ----------------------------

ANY_VALUE = st.one_of(
    st.none(), st.booleans(), st.integers(-3, 40), st.floats(allow_nan=True, allow_infinity=True),
    st.text(max_size=6), st.sampled_from(["0,1;2,3", "#FF0000", "1,2,3", "rect:0,0,3,3", "x"]),
    st.lists(st.integers(-2, 5), max_size=4), st.lists(st.lists(st.integers(-2, 5), max_size=3), max_size=3),
    st.just(np.zeros((3, 3), np.uint8)), st.just(np.zeros((2, 2, 2), np.float32)), st.just(object()))


@pytest.mark.parametrize("cmd", qxfx.table(), ids=lambda c: c["name"])
@hypothesis.settings(max_examples=15)
@given(data=st.data())
def test_any_values_give_a_result_or_an_exception(cmd, data, tmp_path_factory):
    """Values of any type for any parameter: the call answers or raises
    TypeError, ValueError or qxfx.Error, and leaves nothing allocated."""
    names = [qxfx._commands.python_name(p["name"]) for p in cmd["params"]]
    names += ["region", "rgb", "out", "inplace"] if cmd["input"] == "picture" else []
    kwargs = data.draw(st.dictionaries(st.sampled_from(names), ANY_VALUE, max_size=4) if names else st.just({}))
    # files the command would write go to a scratch folder
    for p in cmd["params"]:
        key = qxfx._commands.python_name(p["name"])
        if p["type"] == "file" and key in kwargs:
            kwargs[key] = str(tmp_path_factory.mktemp("files"))
    function = getattr(qxfx, qxfx._commands.python_name(cmd["name"]))
    before = qxfx._core.outstanding()
    try:
        if cmd["input"] == "picture":
            function(data.draw(pictures(max_side=6)), **kwargs)
        else:
            function(**kwargs)
    except (TypeError, ValueError, qxfx.Error):
        pass
    assert qxfx._core.outstanding() == before
