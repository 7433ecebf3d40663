#!/usr/bin/python3
"""End to end through the command line: a 12 MP JPEG photo decoded, filtered
and encoded again by qxfx (one thread, and its default thread count), by the
vips command line (all its threads) and by ImageMagick's convert or magick
(its defaults), with the wall time and the peak memory of each process from
/usr/bin/time -v. Then a batch of 200 photos of 2 MP through
`qxfx ... --jobs 8` against `--jobs 1`, when the tool takes several inputs.

Writes one JSON file for figures.py. The photos are made here, from the
repository's sample, and removed afterwards; nothing large is kept.

Usage: cli_figures.py --qxfx BUILD/bin/qxfx --out cli.json [--quick] [--work DIR]
Peers: `vips`, then `magick`, `convert-im6.q16` or an ImageMagick `convert`
found on PATH; QX_BENCH_VIPS and QX_BENCH_MAGICK name others.
"""

import argparse
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
SAMPLE = os.path.join(REPO, "samples", "coffee.png")

# The Gaussian of radius 2 is three box passes; the peers get the standard
# deviation those passes approximate, sqrt(r (r + 1)).
SIGMA = "2.449"
QUALITY = "90"  # qxfx's default; the peers are given the same
SHIFT_X, SHIFT_Y = 400, 300

# (name, qxfx arguments, vips arguments, ImageMagick operators). IN and OUT
# are replaced by the files; vips writes OUT[Q=90].
OPERATIONS = [
    ("Gaussian r = 2", ["gaussian", "--radius", "2"], ["gaussblur", "IN", "OUT", SIGMA], ["-blur", "0x" + SIGMA]),
    ("unsharp mask (amount 100 %, r = 2, threshold 0)", ["unsharp-mask"], ["sharpen", "IN", "OUT", "--sigma", SIGMA],
     ["-unsharp", "0x%s+1+0" % SIGMA]),
    ("3×3 convolution (1 2 1 / 2 4 2 / 1 2 1, ÷ 16)", ["spatial-filter", "--kernel", "1,2,1;2,4,2;1,2,1"],
     ["conv", "IN", "OUT", "MASK", "--precision", "integer"],
     ["-define", "convolve:scale=!", "-morphology", "Convolve", "3x3: 1,2,1 2,4,2 1,2,1"]),
    ("Sobel, both directions", ["edge-detector", "--type", "sobel-all"], ["sobel", "IN", "OUT"],
     ["-define", "convolve:scale=!", "-define", "morphology:compose=Lighten", "-morphology", "Convolve", "Sobel:>"]),
    ("offset, wrap (%d, %d)" % (SHIFT_X, SHIFT_Y),
     ["offset", "--horizontal-shift", str(SHIFT_X), "--vertical-shift", str(SHIFT_Y), "--edge-mode", "wrap"],
     ["wrap", "IN", "OUT", "--x", str(SHIFT_X), "--y", str(SHIFT_Y)], ["-roll", "+%d+%d" % (SHIFT_X, SHIFT_Y)]),
]


def log(*args):
    print(*args, file=sys.stderr, flush=True)


def output_of(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=60).stdout
    except (OSError, subprocess.SubprocessError):
        return ""


def find_vips():
    for candidate in [os.environ.get("QX_BENCH_VIPS"), shutil.which("vips")]:
        if candidate and output_of([candidate, "--version"]).startswith("vips"):
            return candidate
    return None


def find_magick():
    # A `convert` on PATH may be another program of that name; only one that
    # says it is ImageMagick is taken.
    for candidate in [os.environ.get("QX_BENCH_MAGICK"), shutil.which("magick"), shutil.which("convert-im6.q16"),
                      shutil.which("convert-im7.q16"), "/usr/bin/convert"]:
        if candidate and os.path.exists(candidate) and "ImageMagick" in output_of([candidate, "-version"]):
            return candidate
    return None


def make_photos(work, width, height, count, prefix):
    """`count` JPEG photos of width x height from the sample: crops of it
    resized up, with a little noise so that the files hold a photo's fine
    detail rather than the smoothness of an enlargement."""
    try:
        import cv2
        import numpy as np
    except ImportError:
        sys.exit("cli_figures.py: needs python3-opencv and python3-numpy (scripts/install-deps.sh --with-bench)")
    source = cv2.imread(SAMPLE, cv2.IMREAD_COLOR)
    if source is None:
        sys.exit("cli_figures.py: cannot read " + SAMPLE)
    rng = np.random.default_rng(1)
    sh, sw = source.shape[:2]
    names = []
    for i in range(count):
        # A different crop of 90 % of the sample for each photo, of the aspect asked for.
        ch = int(sh * 0.9)
        cw = min(sw, int(ch * width / height))
        ch = min(ch, int(cw * height / width))
        x = int(rng.integers(0, sw - cw + 1))
        y = int(rng.integers(0, sh - ch + 1))
        photo = cv2.resize(source[y:y + ch, x:x + cw], (width, height), interpolation=cv2.INTER_CUBIC)
        noise = rng.normal(0, 3, photo.shape)
        photo = np.clip(photo.astype(np.float32) + noise, 0, 255).astype(np.uint8)
        name = os.path.join(work, "%s%03d.jpg" % (prefix, i))
        cv2.imwrite(name, photo, [cv2.IMWRITE_JPEG_QUALITY, 92])
        names.append(name)
    return names


def timed(cmd, env=None):
    """Runs cmd under /usr/bin/time -v: (ok, wall seconds, peak resident KiB)."""
    with tempfile.NamedTemporaryFile(prefix="qx-time-", suffix=".txt", delete=False) as f:
        report = f.name
    try:
        run_env = dict(os.environ)
        run_env.update(env or {})
        start = time.monotonic()
        r = subprocess.run(["/usr/bin/time", "-v", "-o", report] + cmd, env=run_env, stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        elapsed = time.monotonic() - start
        text = open(report).read()
        # time -v gives the wall time in hundredths; the clock here is finer.
        rss = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text)
        if r.returncode != 0:
            log("failed (%d): %s\n%s" % (r.returncode, " ".join(cmd), r.stderr[-2000:]))
        return r.returncode == 0, elapsed, int(rss.group(1)) if rss else None
    finally:
        os.unlink(report)


def measure(cmd, runs, env=None):
    """Median wall time and largest peak memory of `runs` runs, after one run
    that is not counted (it brings the program and the photo into the
    page cache)."""
    ok, _, _ = timed(cmd, env)
    walls, peaks = [], []
    for _ in range(runs):
        good, wall, rss = timed(cmd, env)
        ok = ok and good
        walls.append(wall)
        if rss is not None:
            peaks.append(rss)
    return {"ok": ok, "wall_s": statistics.median(walls), "rss_kib": max(peaks) if peaks else None,
            "command": " ".join(cmd)}


def end_to_end(args, work):
    width, height = (1500, 1000) if args.quick else (4242, 2828)
    runs = 1 if args.quick else 3
    log("making a %d x %d JPEG photo" % (width, height))
    photo = make_photos(work, width, height, 1, "photo")[0]
    mask = os.path.join(work, "mask.mat")
    with open(mask, "w") as f:
        f.write("3 3 16 0\n1 2 1\n2 4 2\n1 2 1\n")
    vips, magick = find_vips(), find_magick()
    result = {"photo": {"width": width, "height": height, "bytes": os.path.getsize(photo)},
              "runs": runs, "vips": None, "magick": None, "rows": []}
    if vips:
        result["vips"] = output_of([vips, "--version"]).strip()
    if magick:
        first = output_of([magick, "-version"]).splitlines()[0]
        m = re.search(r"ImageMagick [\w.\-]+(?: Q\d+)?", first)
        result["magick"] = m.group(0) if m else first.strip()
        result["magick_threads"] = "default (OpenMP)"
    out = os.path.join(work, "out.jpg")
    for name, qx_args, vips_args, magick_args in OPERATIONS:
        log("end to end:", name)
        row = {"operation": name}
        qx_cmd = [args.qxfx, qx_args[0], "-q", "--quality", QUALITY] + qx_args[1:] + [photo, out]
        row["qxfx_1"] = measure(qx_cmd, runs, {"QX_THREADS": "1"})
        row["qxfx_default"] = measure(qx_cmd, runs, {"QX_THREADS": "0"})
        if vips:
            cmd = [vips] + [photo if a == "IN" else out + "[Q=%s]" % QUALITY if a == "OUT" else mask if a == "MASK"
                            else a for a in vips_args]
            row["vips"] = measure(cmd, runs)
        if magick:
            row["magick"] = measure([magick, photo] + magick_args + ["-quality", QUALITY, out], runs)
        result["rows"].append(row)
    return result


def takes_jobs(qxfx):
    return "--jobs" in output_of([qxfx, "--help"]) or "--jobs" in output_of([qxfx, "gaussian", "--help"])


def batch(args, work):
    if not takes_jobs(args.qxfx):
        return {"skipped": "qxfx has no --jobs option yet (qxfx --help names none)"}
    count, (width, height) = (20, (866, 578)) if args.quick else (200, (1732, 1155))
    log("making %d photos of %d x %d" % (count, width, height))
    folder = os.path.join(work, "batch")
    os.makedirs(folder)
    photos = make_photos(folder, width, height, count, "p")
    result = {"photos": count, "width": width, "height": height, "command": "gaussian", "rows": []}
    # Each job on one thread, so that the figure is the pool of jobs alone;
    # then the library's default thread count (one per core), which the tool
    # shares out among its jobs, with one job and with eight.
    for label, jobs, threads in [("--jobs 1, one thread per job", 1, "1"), ("--jobs 8, one thread per job", 8, "1"),
                                 ("--jobs 1, the library's default threads", 1, "0"),
                                 ("--jobs 8, the default threads shared out", 8, "0")]:
        out = os.path.join(work, "batch-out-%d-%s" % (jobs, threads))
        os.makedirs(out)
        cmd = [args.qxfx, "gaussian", "-q", "--jobs", str(jobs), "--output-dir", out] + photos
        log("batch:", label)
        ok, wall, rss = timed(cmd, {"QX_THREADS": threads})
        written = len(os.listdir(out))
        result["rows"].append({"label": label, "jobs": jobs, "ok": ok and written == count, "written": written,
                               "wall_s": wall, "rss_kib": rss, "photos_per_s": count / wall if wall > 0 else None})
        shutil.rmtree(out)
    return result


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--qxfx", required=True)
    parser.add_argument("--out", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--work", help="folder for the photos (a temporary folder by default)")
    args = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("cli_figures.py: needs GNU time as /usr/bin/time (Debian package time)")
    work = tempfile.mkdtemp(prefix="qx-cli-figures-", dir=args.work)
    try:
        result = {"end_to_end": end_to_end(args, work), "batch": batch(args, work), "quick": args.quick}
    finally:
        shutil.rmtree(work, ignore_errors=True)
    with open(args.out, "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
