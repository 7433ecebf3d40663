#!/usr/bin/env bash
# The figures of bench/README.md in one run: builds the benchmarks (Release),
# runs every benchmark binary with repetitions, the command line end to end
# against the vips and ImageMagick command lines, and the batch mode, then
# writes the markdown tables of ratios with the machine and the peers'
# versions.
#
# Usage: scripts/bench-figures.sh [--quick] [BUILD-FOLDER] [OUT.md]
#   BUILD-FOLDER  default build-bench
#   OUT.md        default: the tables on standard output. A file holding the
#                 two marker lines <!-- figures:begin --> and
#                 <!-- figures:end --> (bench/README.md does) gets the tables
#                 between them and keeps the rest; any other file is replaced.
#   --quick       smaller pictures, one repetition, short cases: checks in a
#                 few minutes that every part runs; its figures are not the
#                 ones to publish.
# The raw results (JSON of every binary, the end-to-end runs, a table of
# every case) stay in BUILD-FOLDER/figures/.
#
# Needs: scripts/install-deps.sh --with-bench (Google Benchmark, OpenCV) and,
# for the end-to-end rows, --with-bench-peers (vips, ImageMagick, GNU time).
# Run it on an otherwise idle machine; a full run takes about 15 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
positional=()
for arg in "$@"; do
  case "$arg" in
    --quick) quick=1 ;;
    -h|--help) sed -n '2,22p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) positional+=("$arg") ;;
  esac
done
build=${positional[0]:-build-bench}
out=${positional[1]:-}
python=/usr/bin/python3
[ -x "$python" ] || python=python3
jobs=${JOBS:-$(nproc)}  # build jobs

echo "== building the benchmarks in $build ==" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQX_BUILD_BENCHMARKS=ON -DQX_BUILD_TESTS=OFF >&2
cmake --build "$build" -j"$jobs" >&2

raw="$build/figures"
rm -rf "$raw"
mkdir -p "$raw"
cat /proc/loadavg > "$raw/load-start.txt"
start=$SECONDS

if [ $quick = 1 ]; then
  # One short repetition of each case on the smaller pictures only.
  bench_args=(--benchmark_repetitions=1 --benchmark_min_time=0.05)
  filter='-(/4000|size:1|/1600/1200)'
  export QX_BENCH_QUICK=1
else
  bench_args=(--benchmark_repetitions=3 --benchmark_min_time=0.3 --benchmark_report_aggregates_only=true)
  filter=''
fi
opencv=$(pkg-config --modversion opencv4 2>/dev/null || echo none)

# Every figure beside a peer is one thread against one thread: the library's
# setting comes from QX_THREADS, and bench_threads sets its own counts.
for binary in "$build"/bin/bench_*; do
  [ -x "$binary" ] || continue
  name=$(basename "$binary")
  echo "== $name ==" >&2
  args=("${bench_args[@]}" --benchmark_out="$raw/$name.json" --benchmark_out_format=json
        --benchmark_context=opencv="$opencv")
  [ -n "$filter" ] && args+=(--benchmark_filter="$filter")
  # Sizes of its own for the commands' growth, both larger than the caches.
  [ "$name" = bench_commands ] && [ $quick = 0 ] && args+=(--sizes=800x600,3200x2400)
  if ! QX_THREADS=1 "$binary" "${args[@]}" > "$raw/$name.txt" 2> "$raw/$name.err"; then
    echo "$name failed; see $raw/$name.err" >&2
    tail -5 "$raw/$name.err" >&2 || true
  fi
done

echo "== end to end through the command line, and the batch ==" >&2
cli_args=(--qxfx "$build/bin/qxfx" --out "$raw/cli.json")
[ $quick = 1 ] && cli_args+=(--quick)
if [ -x "$build/bin/qxfx" ]; then
  "$python" bench/scripts/cli_figures.py "${cli_args[@]}" || echo "the command-line figures failed" >&2
else
  echo "no $build/bin/qxfx: the command-line figures are left out" >&2
fi

cat /proc/loadavg > "$raw/load-end.txt"
echo "$((SECONDS - start))" > "$raw/seconds.txt"

report_args=(--raw "$raw" --all "$raw/all-cases.md")
[ $quick = 1 ] && report_args+=(--quick)
if [ -z "$out" ]; then
  "$python" bench/scripts/figures.py "${report_args[@]}"
else
  "$python" bench/scripts/figures.py "${report_args[@]}" --into "$out"
  echo "the figures are in $out; every case in $raw/all-cases.md" >&2
fi
echo "== done in $((SECONDS - start)) s ==" >&2
