#!/usr/bin/env bash
# Installs the Debian 12 packages the build and the tests need.
set -euo pipefail
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  ca-certificates g++ cmake ninja-build pkg-config python3 ccache procps \
  libgtest-dev libgmock-dev libbenchmark-dev libhwy-dev \
  libmpfr-dev libgmp-dev libpng-dev libcli11-dev nlohmann-json3-dev libfmt-dev \
  libopenmpi-dev openmpi-bin ffmpeg \
  python3-dev pybind11-dev python3-numpy python3-pytest python3-tqdm \
  python3-venv python3-pip python3-setuptools \
  > /dev/null
