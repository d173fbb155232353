#!/usr/bin/env bash
# Installs quilbay_core and runs the examples: scan and rewrite real-looking log text and a
# customer record, then pseudonymize, tokenize and restore a support ticket through the manager.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup-env.sh"
for example in scan_text.py pseudonymize_and_restore.py; do
  echo "== examples/$example"
  "$root/.venv/bin/python" "$root/examples/$example" "$@"
  echo
done
