#!/usr/bin/env bash
# Installs quilbay_core and runs the example: scan and transform real-looking data.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-env.sh"
exec "$root/.venv/bin/python" "$root/examples/scan_text.py" "$@"
