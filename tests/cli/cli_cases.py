"""A small repository tree with secrets in known places, and how the command is started."""

import sys
from pathlib import Path

API_KEY = "ghp_" + "a1" * 18
DB_URL = "postgres://app:s3cr3t-pw@db.internal:5432/orders"
EMAIL = "maria.keller@example.org"
PHONE = "(415) 555-2671"
PRIVATE_KEY = "-----BEGIN RSA PRIVATE KEY-----\nMIIBOgIBAAJBAKj34GkxFhD9\n0vcNLYLInFEX6Ppy1tPf9C==\n-----END RSA PRIVATE KEY-----"
BEARER = "Bearer 8f14e45fceea167a5a36dedd4bea2543"
# Values that must never appear in a report unless asked for.
SECRETS = [API_KEY, "s3cr3t-pw", EMAIL, PHONE, "MIIBOgIBAAJBAKj34GkxFhD9", "8f14e45fceea167a5a36dedd4bea2543"]

# path -> content; bytes are written as they are.
TREE = {
    ".gitignore": "*.log\nbuild/\n!keep.log\n",
    "README.md": "# Orders\n\nBuild with make. Version 1.2.3.\n",
    "src/app.py": f'import os\n\nAPI_KEY = "{API_KEY}"\n',
    "src/.env": f"DEBUG=1\nDATABASE_URL={DB_URL}\n",
    "src/util.py": "def add(a, b):\n    return a + b\n",
    "keys/deploy.pem": f"{PRIVATE_KEY}\n",
    "docs/contact.txt": f"Contact: Zoë Keller\n{EMAIL} · {PHONE}\n",
    "docs/.gitignore": "drafts/\n",
    "docs/drafts/notes.txt": f"{EMAIL}\n",
    "docs/old.log": f"{EMAIL}\n",
    "debug.log": f"Authorization: {BEARER}\n",
    "keep.log": f"Authorization: {BEARER}\n",
    "build/out.txt": f"{API_KEY}\n",
    "assets/logo.png": b"\x89PNG\r\n\x1a\n\x00\x00\x00\rIHDR" + API_KEY.encode(),
    ".git/config": f"[remote]\n\turl = {DB_URL}\n",
}

# (path, line, entity type) of everything a scan of the whole tree reports.
EXPECTED = {
    ("docs/contact.txt", 2, "EMAIL"),
    ("docs/contact.txt", 2, "PHONE"),
    ("keep.log", 1, "BEARER_TOKEN"),
    ("keys/deploy.pem", 1, "PRIVATE_KEY"),
    ("src/.env", 2, "CREDENTIAL_URI"),
    ("src/.env", 2, "EMAIL"),  # the user@host part of the URL
    ("src/app.py", 3, "API_KEY"),
}
CLEAN = ["README.md", "src/util.py", ".gitignore", "docs/.gitignore"]


def write_tree(root: Path, tree: dict) -> Path:
    for name, content in tree.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(content, bytes):
            path.write_bytes(content)
        else:
            path.write_text(content, encoding="utf-8")
    return root


def quilbay_command():
    return [sys.executable, "-m", "quilbay"]
