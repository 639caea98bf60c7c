#!/usr/bin/env bash
# Installs the Debian packages that building and testing loopsense need.
# Idempotent: installs only what is missing, and refreshes the package
# lists only when something has to be installed.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  libspdlog-dev libfmt-dev nlohmann-json3-dev
  libfftw3-dev libopenblas-serial-dev libeigen3-dev
  libcli11-dev
  libplplot-dev plplot-driver-cairo fonts-noto-cjk libfreetype-dev libfontconfig-dev python3-matplotlib
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-numpy python3-scipy hyperfine
  libpq-dev postgresql postgresql-client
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

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "deps.sh: installing ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
