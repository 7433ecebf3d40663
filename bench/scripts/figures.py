#!/usr/bin/python3
"""The markdown tables of bench/README.md from one run of
scripts/bench-figures.sh: the JSON of every benchmark binary and of
cli_figures.py in one folder. Standard library only.

Usage: figures.py --raw BUILD/figures [--quick] [--into FILE] [--all FILE]
--into FILE  puts the tables between the lines <!-- figures:begin --> and
             <!-- figures:end --> of FILE when it has them, else writes FILE
--all FILE   every case of every binary, with its median time
"""

import argparse
import glob
import json
import os
import platform
import re
import subprocess
import sys

BEGIN, END = "<!-- figures:begin -->", "<!-- figures:end -->"
SUFFIXES = re.compile(r"/(real_time|manual_time|iterations:\d+|min_time:[\d.]+s?|repeats:\d+|threads:\d+)$")
UNITS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def normalize(name):
    while True:
        shorter = SUFFIXES.sub("", name)
        if shorter == name:
            return name
        name = shorter


class Cases:
    """The median of every case (or its one run), by name without the
    suffixes Google Benchmark adds for real or manual time and fixed
    iterations."""

    def __init__(self, raw):
        self.cases, self.contexts, self.errors = {}, {}, {}
        for path in sorted(glob.glob(os.path.join(raw, "bench_*.json"))):
            binary = os.path.basename(path)[:-len(".json")]
            try:
                with open(path) as f:
                    data = json.load(f)
            except (OSError, ValueError) as e:
                self.errors[binary] = str(e)
                continue
            self.contexts[binary] = data.get("context", {})
            for b in data.get("benchmarks", []):
                median = b.get("run_type") == "aggregate" and b.get("aggregate_name") == "median"
                if b.get("run_type") == "aggregate" and not median:
                    continue
                key = normalize(b.get("run_name", b["name"]))
                if key in self.cases and not median:
                    continue  # the median of the repetitions is kept
                b["binary"] = binary
                b["wall"] = "/real_time" in b["name"] or "/manual_time" in b["name"]
                self.cases[key] = b

    def entry(self, key):
        b = self.cases.get(key)
        return None if b is None or b.get("error_occurred") else b

    def ms(self, key):
        """Milliseconds: wall-clock time for the cases measured so (threads,
        whole commands), CPU time of the one thread otherwise."""
        b = self.entry(key)
        if b is None:
            return None
        return b["real_time" if b["wall"] else "cpu_time"] * UNITS.get(b.get("time_unit", "ns"), 1e-6)

    def counter(self, key, name):
        b = self.entry(key)
        return None if b is None else b.get(name)


def fmt_ms(ms):
    if ms is None:
        return "–"
    if ms >= 1000:
        return "%.3g s" % (ms / 1000)
    if ms >= 100:
        return "%.0f ms" % ms
    if ms >= 1:
        return "%.3g ms" % ms
    return "%.3g µs" % (ms * 1000)


def fmt_ratio(r):
    return "–" if r is None else ("%.2f" % r if r < 10 else "%.1f" % r)


def ratio(a, b):
    return None if a is None or b is None or b == 0 else a / b


def met(value, goal, at_most=True):
    if value is None:
        return "–"
    return "yes" if (value <= goal if at_most else value >= goal) else "no"


def run(cmd):
    try:
        return subprocess.run(cmd, capture_output=True, text=True, timeout=30).stdout.strip()
    except (OSError, subprocess.SubprocessError):
        return ""


def machine(raw, cases, cli):
    lscpu = run(["lscpu"])

    def field(name):
        m = re.search(r"^%s:\s*(.+)$" % re.escape(name), lscpu, re.M)
        return m.group(1).strip() if m else "?"

    mem = "?"
    try:
        with open("/proc/meminfo") as f:
            kib = int(re.search(r"MemTotal:\s+(\d+)", f.read()).group(1))
            mem = "%.0f GiB" % (kib / 2 ** 20)
    except (OSError, AttributeError):
        pass

    def read(name):
        try:
            with open(os.path.join(raw, name)) as f:
                return f.read().strip()
        except OSError:
            return "?"

    sockets = field("Socket(s)")
    per_socket = field("Core(s) per socket")
    try:
        cores = str(int(sockets) * int(per_socket))
    except ValueError:
        cores = "?"
    context = next(iter(cases.contexts.values()), {})
    caches = ", ".join("L%d %s %d KiB%s" % (c["level"], c["type"].lower(), c["size"] // 1024,
                                            " shared by %d" % c["num_sharing"] if c["num_sharing"] > 1 else "")
                       for c in context.get("caches", []))
    compiler = run(["c++", "--version"]).splitlines()
    commit = run(["git", "log", "-1", "--format=%h %cd", "--date=short"])
    opencv = context.get("opencv") or run(["pkg-config", "--modversion", "opencv4"]) or "none"
    opencv_deb = run(["dpkg-query", "-W", "-f=${Version}", "libopencv-dev"])
    lines = [
        "- CPU: %s, %s cores, threads per core: %s, `nproc` %s; %s" % (
            field("Model name"), cores, field("Thread(s) per core"), run(["nproc"]) or "?", caches),
        "- Memory %s; %s %s; %s" % (mem, platform.system(), platform.release(), compiler[0] if compiler else "?"),
        "- Load average (1, 5, 15 min) at the start %s, at the end %s; the run took %s s" % (
            " ".join(read("load-start.txt").split()[:3]), " ".join(read("load-end.txt").split()[:3]),
            read("seconds.txt")),
        "- qxfx %s, Release build; peer OpenCV %s%s" % (
            commit or "?", opencv, " (Debian `%s`)" % opencv_deb if opencv_deb else ""),
    ]
    e2e = (cli or {}).get("end_to_end") or {}
    lines.append("- Command-line peers: %s; %s" % (e2e.get("vips") or "vips not installed",
                                                   e2e.get("magick") or "ImageMagick not installed"))
    return lines


def table(header, rows):
    out = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    out += ["| " + " | ".join(str(c) for c in r) + " |" for r in rows]
    return out


def pair(cases, ours, peer):
    a, b = cases.ms(ours), cases.ms(peer)
    return "%s / %s" % (fmt_ms(a), fmt_ms(b)), ratio(a, b)


def peer_table(cases, S):
    """Ours ÷ the peer, one thread, both depths."""
    colour, gray = "bgr24", "gray16"
    rows = [
        # (operation, peer, {depth: (ours, peer)}, goal)
        ("spatial filter 3×3, built-in (Sobel)", "`filter2D`",
         {d: ("qx/spatial3x3/%s/%s" % (d, S), "peer/spatial3x3/%s/%s" % (d, S)) for d in (colour, gray)}, 0.5),
        ("spatial filter 7×7, dense caller kernel", "`filter2D`",
         {d: ("qx/spatial7x7/%s/%s" % (d, S), "peer/spatial7x7/%s/%s" % (d, S)) for d in (colour, gray)}, 0.5),
        ("emboss (depth 700)", "`filter2D`",
         {d: ("qx/emboss/%s/%s" % (d, S), "peer/emboss/%s/%s" % (d, S)) for d in (colour, gray)}, 0.5),
        ("sharpen (400)", "`filter2D`",
         {d: ("qx/sharpen/%s/%s" % (d, S), "peer/sharpen/%s/%s" % (d, S)) for d in (colour, gray)}, 0.5),
        ("Gaussian r = 3", "`GaussianBlur`, σ = √(r (r + 1))",
         {d: ("qx/gaussian/%s/%s/3" % (d, S), "peer/gaussian/%s/%s/3" % (d, S)) for d in (colour, gray)}, 0.5),
        ("Gaussian r = 30 ÷ r = 3 (ours)", "–",
         {d: ("qx/gaussian/%s/%s/30" % (d, S), "qx/gaussian/%s/%s/3" % (d, S)) for d in (colour, gray)}, 1.2),
        ("average 5×5", "`blur`",
         {d: ("qx/average/%s/%s/2" % (d, S), "peer/average/%s/%s/2" % (d, S)) for d in (colour, gray)}, 0.5),
        ("unsharp mask (150 %, r = 2, threshold 0)", "`GaussianBlur` + `addWeighted` + threshold mask",
         {d: ("qx/unsharp/%s/%s" % (d, S), "peer/unsharp/%s/%s" % (d, S)) for d in (colour, gray)}, 0.5),
        ("binary filter 3×3, erode with the square", "`erode`",
         {d: ("qx/binary/erode_square/%s/%s" % (d, S), "peer/binary/erode_square/%s/%s" % (d, S))
          for d in (colour, gray)}, 1.0),
        ("alpha blend", "`addWeighted`",
         {c: ("qx/alpha_blend/%s/%s" % (d, S), "peer/alpha_blend/%s/%s" % (d, S))
          for c, d in ((colour, "bgr8"), (gray, "gray16"))}, 1.0),
        ("offset, wrap", "`memcpy` of the picture",
         {c: ("BM_Offset/kind:%d/size:%d" % (k, 0 if S == "1000" else 1),
              "BM_PeerMemcpy/kind:%d/size:%d" % (k, 0 if S == "1000" else 1)) for c, k in ((colour, 0), (gray, 1))},
         2.0),
    ]
    held = [
        ("Sobel edge detector, horizontal (held; gray: 8-bit)", "`Sobel` + `convertScaleAbs` + `threshold`",
         {colour: ("qx/edges/sobel_horizontal/bgr24/%s" % S, "peer/edges/sobel_horizontal/bgr24/%s" % S),
          gray: ("qx/edges/sobel_horizontal/gray8/%s" % S, "peer/edges/sobel_horizontal/gray8/%s" % S)},
         (0.37, 0.30)),
        ("statistics (held)", "`meanStdDev` + `calcHist`",
         {c: ("qx/stats/%s/%s" % (d, S), "peer/stats/%s/%s" % (d, S)) for c, d in ((colour, "bgr8"), (gray, "gray16"))},
         (0.37, 0.19)),
    ]
    out = []
    for name, peer, keys, goal in rows + held:
        cells = [name, peer]
        verdicts = []
        for i, depth in enumerate((colour, gray)):
            text, r = pair(cases, *keys[depth])
            cells += [text, fmt_ratio(r)]
            g = goal[i] if isinstance(goal, tuple) else goal
            verdicts.append(met(r, g))
        goal_text = ("≤ %g / ≤ %g (held)" % goal) if isinstance(goal, tuple) else "≤ %g" % goal
        out.append(cells + [goal_text, " / ".join(verdicts)])
    return table(["operation", "peer", "24-bit colour: qx / peer", "ratio", "16-bit gray: qx / peer", "ratio", "goal",
                  "met"], out)


def growth_table(cases, quick):
    """Costs that must grow linearly with the picture, and the effects whose
    goal is a ratio to another case."""
    out = []
    size = 0 if quick else 1
    for effect, bench in (("cubism (space 12, length 16, random angles)", "BM_Cubism"),
                          ("oilify (dimension 5)", "BM_Oilify")):
        for kind, depth in ((0, "24-bit colour"), (1, "16-bit gray")):
            small = cases.ms("%s/kind:%d/size:0" % (bench, kind))
            large = cases.ms("%s/kind:%d/size:1" % (bench, kind))
            r = ratio(large, small)
            out.append([effect, depth, "1500×1000 %s; 6000×4000 %s" % (fmt_ms(small), fmt_ms(large)),
                        "×%s for ×16 pixels" % fmt_ratio(r), "linear (16); 24 MP ≤ 5 s",
                        met(large, 5000)])
    for label, bench in (("picturize, folder of 24 tiles", "BM_PicturizeFolder"),
                         ("picturize, tiles loaded once", "BM_PicturizePreloaded")):
        small_key, large_key = bench + "/400/300", bench + "/1600/1200"
        small, large = cases.ms(small_key), cases.ms(large_key)
        cell = cases.counter(large_key, "per_cell") or cases.counter(small_key, "per_cell")
        tile = cases.counter(large_key, "per_cell_and_tile") or cases.counter(small_key, "per_cell_and_tile")
        out.append([label, "24-bit colour, cells of 16×16",
                    "400×300 %s; 1600×1200 %s" % (fmt_ms(small), fmt_ms(large)),
                    "×%s for ×16 pixels; one cell %s, one cell and tile %s" % (
                        fmt_ratio(ratio(large, small)), fmt_ms(cell * 1e3 if cell else None),
                        fmt_ms(tile * 1e3 if tile else None)),
                    "linear in cells × tiles", "–"])
    pic = "1000×750" if quick else "4000×3000"
    for kind, depth in ((0, "24-bit colour"), (1, "16-bit gray")):
        a0 = "BM_MotionBlur/kind:%d/size:%d/angle:0" % (kind, size)
        a45 = "BM_MotionBlur/kind:%d/size:%d/angle:4500" % (kind, size)
        r = ratio(cases.ms(a45), cases.ms(a0))
        out.append(["motion blur 15 px, 45° ÷ 0°", "%s %s" % (depth, pic),
                    "%s / %s" % (fmt_ms(cases.ms(a45)), fmt_ms(cases.ms(a0))), fmt_ratio(r), "≤ 1.0", met(r, 1.0)])
    for kind, depth in ((0, "24-bit colour"), (1, "16-bit gray")):
        text, r = pair(cases, "BM_MotionBlur/kind:%d/size:%d/angle:0" % (kind, size),
                       "BM_PeerFilter2D1x15/kind:%d/size:%d" % (kind, size))
        out.append(["motion blur 15 px, 0° ÷ `filter2D` 1×15", "%s %s" % (depth, pic), text, fmt_ratio(r), "≤ 0.5",
                    met(r, 0.5)])
    S = "1000" if quick else "4000"
    for d, depth in (("bgr24", "24-bit colour"), ("gray16", "16-bit gray")):
        text, r = pair(cases, "qx/user7x7/%s/%s" % (d, S), "qx/spatial7x7/%s/%s" % (d, S))
        out.append(["user filter dense 7×7 ÷ spatial filter, same kernel", "%s %s" % (depth, pic), text,
                    fmt_ratio(r), "≤ 1.0", met(r, 1.0)])
    for grow, what in ((0, "shrink"), (1, "grow")):
        text, r = pair(cases, "BM_ResizeDisc/grow:%d" % grow, "BM_PeerMorphologyDisc/grow:%d" % grow)
        out.append(["region resize, disc r = 500, 10 steps, %s ÷ `erode`/`dilate`" % what, "1100×1100 mask", text,
                    fmt_ratio(r), "≤ 2", met(r, 2.0)])
    return table(["effect", "picture", "measured", "figure", "goal", "met"], out)


def threads_of(cases, key):
    label = (cases.entry(key) or {}).get("label", "")
    m = re.match(r"(\d+) threads", label)
    return m.group(1) if m else "?"


def threads_table(cases, quick):
    m1, m8 = cases.ms("threads/memcpy_bgr8/1"), cases.ms("threads/memcpy_bgr8/8")
    copy_speedup = ratio(m1, m8)
    rows = [["eight `memcpy`s of the picture vs one (the reference)", "%.1f MB, 24-bit colour" % (
        (1000 * 750 if quick else 4000 * 3000) * 3 / 1e6), fmt_ms(m1), fmt_ms(m8),
             fmt_ratio(copy_speedup), "–", "–", "–"]]
    compute = [("spatial filter 7×7, dense kernel", "spatial7x7_bgr8"), ("Gaussian r = 30", "gaussian30_bgr8"),
               ("unsharp mask (150 %, r = 2)", "unsharp_bgr8"), ("motion blur 15 px, 45°", "motion45_bgr8"),
               ("oilify (dimension 5)", "oilify_bgr8")]
    memory = [("spatial filter 3×3 (Sobel)", "spatial3x3_bgr8"), ("alpha blend", "alpha_blend_bgr8"),
              ("alpha blend, 16-bit gray", "alpha_blend_gray16"), ("offset, wrap", "offset_wrap_bgr8")]
    others = [("feathered blend", "feather_blend_bgr8"), ("mosaic, tiles of 8", "mosaic_bgr8"),
              ("displacement map", "displace_bgr8")]
    # Any other effect measured at 1 and 8 threads, under its case's name.
    named = {key for _, key in compute + memory + others} | {"memcpy_bgr8"}
    for key in sorted(cases.cases):
        m = re.match(r"threads/(.+)/1$", key)
        if m and m.group(1) not in named and "threads/%s/8" % m.group(1) in cases.cases:
            others.append(("`%s`" % m.group(1), m.group(1)))
    for group, items in (("compute-bound", compute), ("memory-bound", memory), ("other", others)):
        for name, key in items:
            t1, t8 = cases.ms("threads/%s/1" % key), cases.ms("threads/%s/8" % key)
            s = ratio(t1, t8)
            depth = "16-bit gray" if key.endswith("gray16") else "24-bit colour"
            if group == "compute-bound":
                rows.append([name + " (compute-bound)", depth, fmt_ms(t1), fmt_ms(t8), fmt_ratio(s), "–", "≥ 5",
                             met(s, 5.0, at_most=False)])
            elif group == "memory-bound":
                rel = ratio(s, copy_speedup)
                rows.append([name + " (memory-bound)", depth, fmt_ms(t1), fmt_ms(t8), fmt_ratio(s), fmt_ratio(rel),
                             "≥ 0.9 of the copies'", met(rel, 0.9, at_most=False)])
            else:
                rows.append([name, depth, fmt_ms(t1), fmt_ms(t8), fmt_ratio(s), "–", "–", "–"])
    first = table(["operation", "picture", "1 thread", "8 threads", "speed-up", "÷ the copies' speed-up", "goal", "met"],
                  rows)
    rows = []
    for name, key in (("Gaussian r = 3 vs `GaussianBlur`", "gaussian3_bgr8"),
                      ("spatial filter 7×7 vs `filter2D`", "spatial7x7_bgr8"),
                      ("unsharp mask vs its recipe", "unsharp_bgr8")):
        ours, peer = "default/qx/%s/0" % key, "default/peer/%s" % key
        r = ratio(cases.ms(ours), cases.ms(peer))
        rows.append([name, "%s (%s threads)" % (fmt_ms(cases.ms(ours)), threads_of(cases, ours)),
                     "%s (%s threads)" % (fmt_ms(cases.ms(peer)), threads_of(cases, peer)), fmt_ratio(r), "< 1",
                     met(r, 0.999999)])
    second = table(["operation, 24-bit colour", "qx, default threads", "peer, default threads", "ratio", "goal", "met"],
                   rows)
    return first, second


def runs_text(n):
    return "one run" if n == 1 else "%s runs" % n


def fmt_mib(kib):
    return "–" if kib is None else "%.0f MiB" % (kib / 1024)


def cli_tables(cli):
    e2e = cli.get("end_to_end") or {}
    rows = []
    for r in e2e.get("rows", []):
        def cell(tool):
            m = r.get(tool)
            if not m:
                return "–", None
            if not m.get("ok"):
                return "failed", None
            return "%s, %s" % (fmt_ms(m["wall_s"] * 1e3), fmt_mib(m.get("rss_kib"))), m["wall_s"]

        q1, t1 = cell("qxfx_1")
        qd, _ = cell("qxfx_default")
        v, tv = cell("vips")
        im, tm = cell("magick")
        rows.append([r["operation"], q1, qd, v, im, fmt_ratio(ratio(t1, tv)), fmt_ratio(ratio(t1, tm))])
    p = e2e.get("photo", {})
    first = table(["operation", "qxfx, 1 thread", "qxfx, default threads", "vips (all threads)", "ImageMagick",
                   "qxfx 1 thread ÷ vips", "÷ ImageMagick"], rows)
    photo = "%d × %d JPEG photo (%.1f MB)" % (p.get("width", 0), p.get("height", 0), p.get("bytes", 0) / 1e6)
    b = cli.get("batch") or {}
    if "skipped" in b or not b:
        second = ["Batch: not measured: %s." % b.get("skipped", "no result")]
    else:
        rows = []
        base = next((x for x in b["rows"] if x["jobs"] == 1), None)
        for x in b["rows"]:
            rate = x.get("photos_per_s")
            rows.append([x["label"], "%s" % fmt_ms(x["wall_s"] * 1e3) if x["ok"] else "failed (%d of %d written)" % (
                x["written"], b["photos"]), "%.1f" % rate if rate else "–", fmt_mib(x.get("rss_kib")),
                fmt_ratio(ratio(rate, base.get("photos_per_s"))) if base and x["ok"] else "–"])
        second = ["Batch: %d photos of %d × %d through `qxfx %s --output-dir …`:" % (
            b["photos"], b["width"], b["height"], b["command"]), ""] + table(
            ["run", "wall time", "photos / s", "peak memory", "throughput ÷ --jobs 1, one thread"], rows)
    return photo, first, second


# The two sizes of bench_commands in a full run (scripts/bench-figures.sh gives
# them): both far from the caches, so the ratio of their times shows the growth.
COMMAND_SIZES = ("800 × 600", "3200 × 2400")
QUICK_COMMAND_SIZES = ("400 × 300", "1600 × 1200")


def commands_table(cases, raw, sizes):
    rows, refused = [], []
    for key, b in cases.cases.items():
        if b["binary"] != "bench_commands" or not key.startswith("BM_Command/"):
            continue
        name = key.split("/", 1)[1]
        if b.get("label") == "a run failed":
            refused.append(name)
            continue
        small, large, r = b.get("small_ms"), b.get("large_ms"), b.get("ratio")
        rows.append((large or 0, [name, fmt_ms(small), fmt_ms(large), fmt_ratio(r)]))
    rows.sort(key=lambda x: -x[0])
    left_out = []
    try:
        with open(os.path.join(raw, "bench_commands.err")) as f:
            left_out = [m.group(1) for m in re.finditer(r"left out \(needs a file or a text\): (\S+)", f.read())]
    except OSError:
        pass
    notes = []
    if left_out:
        notes.append("Left out, since a parameter without a default needs a file or a text: %s." % ", ".join(
            "`%s`" % n for n in left_out))
    if refused:
        notes.append("Refused on their defaults alone (a kernel, an element or a text has no default): %s." % ", ".join(
            "`%s`" % n for n in sorted(refused)))
    return table(["command", sizes[0], sizes[1], "ratio (linear is 16)"], [r for _, r in rows]) + (
        [""] + [" ".join(notes)] if notes else [])


def report(raw, quick):
    cases = Cases(raw)
    cli = {}
    try:
        with open(os.path.join(raw, "cli.json")) as f:
            cli = json.load(f)
    except (OSError, ValueError):
        pass
    S = "1000" if quick else "4000"
    pic = "1000 × 750" if quick else "4000 × 3000"
    out = [BEGIN, ""]
    if quick:
        out += ["**Quick run** (`--quick`: smaller pictures, one short repetition): it checks that every case runs; "
                "these are not figures to publish.", ""]
    out += ["Machine:", ""] + machine(raw, cases, cli) + [""]
    out += ["Ratio = our time ÷ the peer's (below 1: we are faster). One-thread cases: CPU time%s; threaded "
            "cases and whole commands: wall-clock time." % (" of one run" if quick else ", the median of 3 repetitions"),
            ""]
    out += ["### Ratios to the peer, one thread, %s" % pic, ""]
    out += ["Peer: OpenCV `setNumThreads(1)`, `BORDER_REPLICATE`, out of place into a matrix allocated once; ours in "
            "place through the row engine, `KrnSetThreadCount(1)`.", ""]
    out += peer_table(cases, S) + [""]
    out += ["### Costs that grow with the picture, and ratios to other cases (one thread)", ""]
    out += growth_table(cases, quick) + [""]
    first, second = threads_table(cases, quick)
    out += ["### One %s picture on 1 and 8 threads (`KrnSetThreadCount`, wall-clock time)" % pic, ""]
    out += ["The memory-bound effects are judged by their speed-up ÷ the speed-up of eight parallel `memcpy`s of the "
            "picture over one, measured in the same run.", ""]
    out += first + ["", "Both libraries at their default thread counts (ours `KrnSetThreadCount(0)`, one per core; "
                    "the peer's `setNumThreads(-1)`), %s:" % pic, ""] + second + [""]
    if cli:
        photo, e2e, batch = cli_tables(cli)
        out += ["### End to end through the command line (decode, effect, encode)", ""]
        out += ["A %s made from `samples/coffee.png` (resized up, a little noise added); wall time, the median of %s "
                "after one that is not counted, and the largest peak resident memory (`/usr/bin/time -v`); JPEG quality 90 for every "
                "tool. qxfx on one thread is `QX_THREADS=1`; vips and ImageMagick run with their defaults (vips on "
                "every core, ImageMagick with its OpenMP threads and Debian's resource policy)." % (
                    photo, runs_text((cli.get("end_to_end") or {}).get("runs"))), ""]
        out += e2e + [""] + batch + [""]
    out += ["### Every command with its defaults, 24-bit colour, two sizes 16 × apart (one thread)", ""]
    sizes = QUICK_COMMAND_SIZES if quick else COMMAND_SIZES
    out += ["`bench_commands`: the least of 5 runs (%s) and of 2 runs (%s)%s." % (
        sizes[0], sizes[1], "; below 1 ms the small picture sits in the caches and the ratio reads high" if quick else
        ""), ""]
    out += commands_table(cases, raw, sizes) + [""]
    missing = [b for b in cases.errors]
    if missing:
        out += ["Binaries whose results could not be read: " + ", ".join(missing), ""]
    out.append(END)
    return out, cases


def all_cases(cases):
    rows = []
    for key in sorted(cases.cases, key=lambda k: (cases.cases[k]["binary"], k)):
        b = cases.cases[key]
        rows.append([b["binary"], "`%s`" % key, "error: " + b.get("error_message", "") if b.get("error_occurred")
                     else fmt_ms(cases.ms(key)), "wall" if b["wall"] else "CPU", b.get("label", "")])
    return ["# Every case of one run", ""] + table(["binary", "case", "median", "time", "label"], rows)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--raw", required=True)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--into")
    parser.add_argument("--all")
    args = parser.parse_args()
    lines, cases = report(args.raw, args.quick)
    text = "\n".join(lines) + "\n"
    if args.all:
        with open(args.all, "w") as f:
            f.write("\n".join(all_cases(cases)) + "\n")
    if not args.into:
        sys.stdout.write(text)
        return
    existing = ""
    if os.path.exists(args.into):
        with open(args.into) as f:
            existing = f.read()
    # The markers count only as lines of their own (the text around them may
    # name them).
    lines = existing.split("\n")
    if BEGIN in lines and END in lines[lines.index(BEGIN):]:
        begin = lines.index(BEGIN)
        end = lines.index(END, begin)
        text = "\n".join(lines[:begin]) + "\n" + text.rstrip("\n") + "\n" + "\n".join(lines[end + 1:])
    with open(args.into, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
