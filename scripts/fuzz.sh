#!/usr/bin/env bash
# Fuzzes every libFuzzer target for SECONDS (default 60), all at once, each
# starting from its seeds (fuzz/*_seeds/ beside it) and the corpus earlier
# runs grew. Built with clang-16, AddressSanitizer and
# UndefinedBehaviorSanitizer in a build folder of its own (FUZZ_BUILD_DIR,
# default build-fuzz). A crash's input is kept and named; the exit status is
# then 1.
#
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if ! [[ "$seconds" =~ ^[0-9]+$ ]] || [ "$seconds" -eq 0 ]; then
  echo "usage: scripts/fuzz.sh [SECONDS]   (SECONDS: a whole number above 0, default 60)" >&2
  exit 2
fi

bash scripts/setup-deps.sh
# Debian 12's default clang (14) cannot compile the project's C++23; clang 16 can.
missing=()
for p in clang-16 libclang-rt-16-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "fuzz: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -q update
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -q install --no-install-recommends "${missing[@]}"
fi

build_dir=${FUZZ_BUILD_DIR:-build-fuzz}
# Warnings are shown, not fatal: CI builds with g++, so clang's are not kept at zero.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
  -DVORLEX_FUZZ=ON -DVORLEX_BENCHMARKS=OFF -DVORLEX_WERROR=OFF
cmake --build "$build_dir" -j "${JOBS:-$(nproc)}" --target fuzz_targets

names=() pids=()
while read -r name seeds; do
  [ -n "$name" ] || continue
  corpus="$build_dir/fuzz/$name/corpus"
  mkdir -p "$corpus" "$build_dir/fuzz/$name/crashes"
  # New inputs go to the corpus, never into the seeds; a crash's input to crashes/.
  "$build_dir/bin/$name" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$build_dir/fuzz/$name/crashes/" "$corpus" "$seeds" \
    >"$build_dir/fuzz/$name/log" 2>&1 &
  names+=("$name") pids+=($!)
  echo "fuzz: $name for $seconds s from $seeds"
done <"$build_dir/fuzz_targets.txt"

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  log="$build_dir/fuzz/$name/log"
  status=0
  wait "${pids[$i]}" || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -eq 0 ]; then
    echo "fuzz: $name: ${runs:-?} runs, nothing found"
    continue
  fi
  failed=1
  input=$(sed -n 's/.*Test unit written to //p' "$log" | tail -1)
  what=$(grep -m1 -E '^==[0-9]+==ERROR|^SUMMARY|deadly signal|runtime error|out-of-memory|timeout' "$log" || true)
  echo "fuzz: $name: FAILED after ${runs:-?} runs (exit status $status): ${what:-see the log}"
  echo "fuzz: $name: input kept at ${input:-(none written)}; log $log"
done
exit "$failed"
