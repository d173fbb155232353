#!/usr/bin/env bash
# Installs what building and testing need on a clean Debian 12 machine (Debian packages, then a
# virtual environment in .venv with the Python tools), and installs quilbay_core into it.
# Sourced by the two entry points; safe to run again. Each step says what it does, so a first
# run, which compiles the engine, is never silent for minutes.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
step() { echo "-- $*"; }

# postgresql: the server the token vault tests start in a temporary directory; the JRE runs the
# Spark tests' local session.
packages=(git g++ pkg-config libre2-dev nlohmann-json3-dev libssl-dev libgtest-dev libgmock-dev libasio-dev
          postgresql openjdk-17-jre-headless)
source "$root/scripts/debian-packages.sh"
install_debian_packages "${packages[@]}" python3-venv

python=${PYTHON:-python3}
if [ ! -x "$root/.venv/bin/python" ]; then
  step "creating the virtual environment .venv"
  "$python" -m venv "$root/.venv"
fi
venv_python="$root/.venv/bin/python"
step "installing Python build tools into .venv"
"$venv_python" -m pip install -q --upgrade pip
"$venv_python" -m pip install -q "cmake>=3.26" ninja
step "building and installing quilbay_core with its test tools into .venv (compiles the C++ engine: about 5 minutes on 2 cores the first time)"
"$venv_python" -m pip install -q "$root[test]"
step "environment ready"
