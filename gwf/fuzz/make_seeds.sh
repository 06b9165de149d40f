#!/usr/bin/env bash
# Writes seed inputs for frame_reader_fuzz into the directory given (default:
# frame_reader_seeds beside this script): a raw frame and a second-trend
# frame that vorlex writes from the front-end simulator, twelve channels of
# four types at 16 Hz, 64 Hz and rate 0. Runs the executables in BIN_DIR
# (default: build/bin) for about 20 seconds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here/frame_reader_seeds}
bin=${BIN_DIR:-$here/../../build/bin}
work=$(mktemp -d)
buffer=vorlex_frame_seeds_$$
pids=()
trap 'kill "${pids[@]}" 2>/dev/null || true; rm -rf "$work" "/dev/shm/$buffer"' EXIT

master=$("$bin/vorlex-fe-sim" generate --dir "$work/config" --dcus 1 --channels 12 --rates 16,0,64 \
  --types Int16,Float32,Float64,UInt32)
mkdir -p "$work/raw" "$work/trend"
"$bin/vorlex" --ruk --raw-frames --period 1 --status-all-channels --frame-dir "$work/raw" \
  --second-trend-frames --second-frame-period 1 --second-frame-dir "$work/trend" \
  --source "mbuf://$buffer?size_mb=8;file://$master" >"$work/vorlex.log" 2>&1 &
pids+=($!)
# Two whole minutes in the past at four times real time: the trend frame of
# the first one is written when the second one starts.
now=$(( $(date +%s) - 315964800 + 18 ))
start=$(( now / 60 * 60 - 180 ))
"$bin/vorlex-fe-sim" run --master "$master" --buffer "$buffer" --size-mb 8 --start-gps "$start" \
  --seconds 75 --rate 4 >"$work/fe-sim.log" 2>&1
kill -INT "${pids[0]}"
wait "${pids[0]}" || true

raw=$(ls "$work/raw"/*.gwf | head -1)
trend=$(ls "$work/trend"/*.gwf | head -1)
mkdir -p "$out"
cp "$raw" "$out/raw_frame.gwf"
cp "$trend" "$out/second_trend_frame.gwf"
ls -l "$out"
