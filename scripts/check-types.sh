#!/usr/bin/env bash
# Type-checks quilbay_core as callers see it: mypy --strict and basedpyright on tests/typing and
# examples, stubtest of the stubs against the extension, and a run of the typed surface check. All
# of it goes through the package installed in .venv (scripts/setup-env.sh installs it), so the stubs
# are found the way a user's checker finds them, as part of the installed distribution.
# Runs every step and exits non-zero if any of them failed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
python="$root/.venv/bin/python"
cd "$root"

# Pinned: a new checker release may report new errors or rename the codes the rejection lines name.
tools=("mypy==2.4.1" "basedpyright==1.40.2")

if [ ! -x "$python" ]; then
  echo "check-types: $python is missing; run scripts/setup-env.sh first" >&2
  exit 1
fi

missing=()
for pin in "${tools[@]}"; do
  installed=$("$python" -c 'import importlib.metadata as m, sys
try:
    print(m.version(sys.argv[1]))
except m.PackageNotFoundError:
    pass' "${pin%%==*}")
  [ "$installed" = "${pin#*==}" ] || missing+=("$pin")
done
if ((${#missing[@]})); then
  echo "+ pip install ${missing[*]}"
  "$python" -m pip install -q "${missing[@]}"
fi

# Checking stubs other than the tree's would pass or fail for the wrong reasons: the installed
# distribution must ship them, and ship them as they are now.
"$python" - <<'EOF'
import importlib.metadata
import pathlib
import sys

tree = pathlib.Path("python/quilbay_core-stubs/__init__.pyi")
try:
    files = importlib.metadata.files("quilbay_core") or []
except importlib.metadata.PackageNotFoundError:
    sys.exit("check-types: quilbay_core is not installed in .venv; run scripts/setup-env.sh")
shipped = [f for f in files if f.as_posix() == "quilbay_core-stubs/__init__.pyi"]
if not shipped:
    sys.exit("check-types: the installed quilbay_core ships no quilbay_core-stubs; reinstall it (scripts/setup-env.sh)")
if pathlib.Path(shipped[0].locate()).read_bytes() != tree.read_bytes():
    sys.exit(f"check-types: the installed stubs differ from {tree}; reinstall (scripts/setup-env.sh)")
EOF

export MYPY_CACHE_DIR="$root/build/mypy-cache"
failed=()
run() {  # run NAME COMMAND...: show the command, note NAME if it fails, carry on
  local name=$1
  shift
  echo "+ $*"
  "$@" || failed+=("$name")
}

run mypy "$python" -m mypy --strict --config-file tests/typing/mypy.ini tests/typing examples
run basedpyright "$root/.venv/bin/basedpyright" --project tests/typing/pyrightconfig.json --pythonpath "$python"
run stubtest "$python" -m mypy.stubtest quilbay_core --mypy-config-file tests/typing/mypy.ini \
  --allowlist tests/typing/stubtest-allowlist.txt
run check_surface "$python" tests/typing/check_surface.py

if ((${#failed[@]})); then
  echo "check-types: failed: ${failed[*]}" >&2
  exit 1
fi
echo "check-types: all checks passed"
