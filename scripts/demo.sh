#!/usr/bin/env bash
# The main job in one command: a simulated front end writes its cycles into
# shared memory, vorlex reads them for about a minute and writes raw frame
# files with their MD5 files; then a short summary of what was written.
#
# Settings (environment): DEMO_OUTPUT (default ./demo-output), DEMO_SECONDS
# (60), DEMO_PERIOD (raw frame length in seconds, 4), DEMO_WRITERS (2),
# DEMO_CHANNELS (2000), BUILD_DIR (build), JOBS (parallel build jobs).
set -euo pipefail

caller_dir=$PWD
cd "$(dirname "$0")/.."
repo_dir=$PWD

out_dir=${DEMO_OUTPUT:-$caller_dir/demo-output}
case "$out_dir" in /*) ;; *) out_dir=$caller_dir/$out_dir ;; esac
seconds=${DEMO_SECONDS:-60}
period=${DEMO_PERIOD:-4}
writers=${DEMO_WRITERS:-2}
channels=${DEMO_CHANNELS:-2000}
build_dir=${BUILD_DIR:-build}
case "$build_dir" in /*) ;; *) build_dir=$repo_dir/$build_dir ;; esac
bin=$build_dir/bin

say() { printf '\n== %s\n' "$*"; }

say "Installing what is missing and building"
bash scripts/setup-deps.sh
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target vorlex vorlex-fe-sim vorlex-run-number-server \
  vorlex-frame-dump

rm -rf "$out_dir"
mkdir -p "$out_dir/frames" "$out_dir/logs"
buffer=vorlex_demo_$$
size_mb=256

pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill -INT "$pid" 2>/dev/null || true
  done
  for pid in "${pids[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

say "Generating a channel configuration: $channels channels on 4 front ends"
master=$("$bin/vorlex-fe-sim" generate --dir "$out_dir/config" --dcus 4 --channels "$channels" \
  --rates 16,256,2048,16384 --types Int16,Int32,Float32,Float64)
echo "master file: $master"

say "Starting the run-number server and the front-end simulator"
"$bin/vorlex-run-number-server" --port 0 >"$out_dir/logs/run-number-server.log" 2>&1 &
pids+=($!)
port=
for _ in $(seq 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$out_dir/logs/run-number-server.log")
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "the run-number server did not start" >&2; exit 1; }
echo "run-number server on 127.0.0.1:$port"

"$bin/vorlex-fe-sim" run --master "$master" --buffer "$buffer" --size-mb "$size_mb" \
  >"$out_dir/logs/fe-sim.log" 2>&1 &
sim_pid=$!
pids+=($sim_pid)
sleep 1
kill -0 "$sim_pid" 2>/dev/null || { cat "$out_dir/logs/fe-sim.log" >&2; exit 1; }
echo "simulator writing 16 cycles a second into shared memory /$buffer"

say "Running vorlex for $seconds seconds: $period-second raw frames, $writers writers"
vorlex_args=(--ruk --raw-frames --period "$period" --raw-writers "$writers"
  --frame-dir "$out_dir/frames" --source "mbuf://$buffer?size_mb=$size_mb;file://$master"
  --run-number-server "127.0.0.1:$port")
echo "vorlex ${vorlex_args[*]}"
"$bin/vorlex" "${vorlex_args[@]}" >"$out_dir/logs/vorlex.log" 2>&1 &
vorlex_pid=$!
for _ in $(seq "$seconds"); do
  sleep 1
  kill -0 "$vorlex_pid" 2>/dev/null || break
done

say "Stopping vorlex (SIGINT), then the simulator"
kill -INT "$vorlex_pid" 2>/dev/null || true
vorlex_status=0
wait "$vorlex_pid" || vorlex_status=$?
kill -INT "$sim_pid" 2>/dev/null || true
wait "$sim_pid" 2>/dev/null || true
cleanup
pids=()
echo "vorlex exit status: $vorlex_status (log: $out_dir/logs/vorlex.log)"

# Sample bytes per second from the channel files: rate x width of each
# channel (the sample width follows the channel-file type code).
sample_rate_bytes=$(awk -F= '
  BEGIN { split("2 4 8 4 8 8 4 1 1 2 8", width, " ") }
  /^\[/ { if (name != "" && name != "default") total += rate * width[type]
          name = substr($0, 2, length($0) - 2); rate = def_rate; type = def_type; next }
  $1 == "datarate" { rate = $2; if (name == "default") def_rate = $2 }
  $1 == "datatype" { type = $2; if (name == "default") def_type = $2 }
  END { if (name != "" && name != "default") total += rate * width[type]; print total + 0 }
' "$out_dir"/config/*.ini)

say "Summary"
cd "$out_dir/frames"
shopt -s nullglob
frames=(*.gwf)
temporaries=(.*.gwf)
matched=0
for frame in "${frames[@]}"; do
  expected=$(cat "${frame%.gwf}.md5" 2>/dev/null || true)
  actual=$(md5sum "$frame" | cut -d' ' -f1)
  if [ "$expected" = "$actual" ]; then matched=$((matched + 1)); else echo "MD5 MISMATCH: $frame"; fi
done
# Every checksum and every vector of every frame, with our own reader.
sound=0
for frame in "${frames[@]}"; do
  if "$bin/vorlex-frame-dump" --check --samples 0 "$frame" >/dev/null 2>"$out_dir/logs/frame-check.log"; then
    sound=$((sound + 1))
  else
    echo "FRAME CHECK FAILED: $(tail -1 "$out_dir/logs/frame-check.log")"
  fi
done
disk_bytes=0
for frame in "${frames[@]}"; do disk_bytes=$((disk_bytes + $(stat -c %s "$frame"))); done
found_channels=$(sed -n 's/^>>>found \([0-9]*\) channels.*/\1/p' "$out_dir/logs/vorlex.log" | tail -1)
run_number=$(sed -n 's/^run number value \([0-9]*\) returned.*/\1/p' "$out_dir/logs/vorlex.log" | tail -1)

echo "frames written:      ${#frames[@]} files of $period s each (${#frames[@]} x $period = $(( ${#frames[@]} * period )) s of data)"
if [ ${#frames[@]} -gt 0 ]; then
  echo "first / last frame:  ${frames[0]} / ${frames[${#frames[@]}-1]}"
  echo "look inside:         $bin/vorlex-frame-dump --check $out_dir/frames/${frames[0]}"
fi
echo "channels:            ${found_channels:-$channels} (16 Hz to 16 kHz; Int16, Int32, Float32, Float64)"
awk -v b="$sample_rate_bytes" 'BEGIN { printf "sample data rate:    %.2f MB/s\n", b / 1e6 }'
if [ ${#frames[@]} -gt 0 ]; then
  awk -v b="$disk_bytes" -v s="$(( ${#frames[@]} * period ))" \
    'BEGIN { printf "frame files on disk: %.2f MB/s (compressed)\n", b / s / 1e6 }'
fi
echo "run number in frames: ${run_number:-none}"
echo "MD5 files matching:  $matched of ${#frames[@]}"
echo "frames checked:      $sound of ${#frames[@]} sound (vorlex-frame-dump --check: every checksum, every vector)"
echo "unfinished files:    ${#temporaries[@]} (temporary names begin with a dot)"
echo "where:               $out_dir/frames (logs in $out_dir/logs)"

[ ${#frames[@]} -gt 0 ] && [ "$matched" -eq ${#frames[@]} ] && [ "$sound" -eq ${#frames[@]} ] &&
  [ "$vorlex_status" -eq 0 ]
