#!/usr/bin/env bash
# Installs what is missing, builds a clean tree and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup-deps.sh

build_dir=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLEX_WERROR=ON
cmake --build "$build_dir" -j "$jobs"
ctest --test-dir "$build_dir" --output-on-failure -j "$jobs"

# The graph runtime and the NDS broadcast channel once more under
# ThreadSanitizer, in a small build of their tests only. Asio's fences are not modelled by the sanitizer: that warning
# is expected, not an error.
tsan_dir=${TSAN_BUILD_DIR:-build-tsan}
cmake -S . -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLEX_WERROR=ON -DVORLEX_TSAN=ON \
  -DVORLEX_BENCHMARKS=OFF -DCMAKE_CXX_FLAGS=-Wno-tsan
cmake --build "$tsan_dir" -j "$jobs" --target pipeline_tests nds_broadcast_tests
TSAN_OPTIONS="halt_on_error=1" "$tsan_dir/bin/pipeline_tests" --gtest_brief=1
TSAN_OPTIONS="halt_on_error=1" "$tsan_dir/bin/nds_broadcast_tests" --gtest_brief=1
