#!/usr/bin/env bash
# Installs the Debian packages that loopsense needs. Idempotent: installs
# only what is missing, and refreshes the package lists only when something
# has to be installed.
#
#   bash scripts/deps.sh            # building and testing everything
#   bash scripts/deps.sh --program  # building and running the library and the program only
set -euo pipefail

# The library and the program: compilers, the libraries they link or load,
# the chart driver and its fonts.
program=(
  build-essential cmake pkg-config
  libspdlog-dev libfmt-dev
  libfftw3-dev libopenblas-serial-dev libeigen3-dev
  libcli11-dev
  libplplot-dev plplot-driver-cairo fonts-noto-cjk libfreetype-dev libfontconfig-dev
  libpq-dev
)
# The tests, the sanitizer and fuzz jobs, the fixture generators and the
# benchmarks: the store server, clang, NumPy/SciPy, matplotlib, GoogleTest,
# Google Benchmark, hyperfine.
everything=(
  "${program[@]}"
  nlohmann-json3-dev python3-matplotlib
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  python3-numpy python3-scipy hyperfine
  postgresql postgresql-client
)

case "${1:-}" in
  "") packages=("${everything[@]}") ;;
  --program) packages=("${program[@]}") ;;
  *) echo "usage: deps.sh [--program]" >&2; exit 2 ;;
esac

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
