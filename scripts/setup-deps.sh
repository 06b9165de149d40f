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
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "setup-deps: installing ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
apt_opts=(-o DPkg::Lock::Timeout=600 -y -q)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" update
"${sudo_cmd[@]}" apt-get "${apt_opts[@]}" install --no-install-recommends "${missing[@]}"
