#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and demo vorlex.
# Idempotent: touches apt only when something is missing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config python3
  libboost1.81-dev libcli11-dev libtomlplusplus-dev libfmt-dev
  libdeflate-dev libisal-dev zlib1g-dev libssl-dev nlohmann-json3-dev
  libgtest-dev libgmock-dev libbenchmark-dev graphviz
  libca-dev python3-pyepics libvalijson-dev
  protobuf-compiler protobuf-compiler-grpc libgrpc++-dev libprotobuf-dev
  flatbuffers-compiler libflatbuffers-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# Node runs the fake streaming service; a machine may already have its own build.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -ne 0 ]; then
  echo "setup-deps: installing ${missing[*]}"
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  apt_opts=(-o DPkg::Lock::Timeout=600 -y -q)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
  "${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
fi

# The fake streaming service's npm packages, exactly as locked.
fake_service="$(dirname "$0")/../tools/fake_streaming_service"
if [ ! -f "$fake_service/node_modules/.package-lock.json" ] ||
   ! cmp -s "$fake_service/package-lock.json" "$fake_service/node_modules/.package-lock.json.installed"; then
  (cd "$fake_service" && npm ci --no-audit --no-fund --loglevel=error &&
   cp package-lock.json node_modules/.package-lock.json.installed)
fi
