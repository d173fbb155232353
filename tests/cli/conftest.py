"""Running the `quilbay` command as a user does: a separate process with its own exit status."""

import os
import subprocess
from dataclasses import dataclass

import pytest
from cli_cases import TREE, quilbay_command, write_tree


@pytest.fixture
def repo(tmp_path):
    return write_tree(tmp_path / "repo", TREE)


@dataclass
class Run:
    code: int
    out: str
    err: str


@pytest.fixture
def quilbay():
    """quilbay(*args, cwd=..., input=..., env=...) runs the command and returns its exit status and
    output."""

    def run(*args, cwd=None, input=None, env=None):
        done = subprocess.run([*quilbay_command(), *map(str, args)], cwd=cwd, input=input, capture_output=True,
                              text=True, encoding="utf-8", timeout=300, env={**os.environ, **(env or {})})
        return Run(done.returncode, done.stdout, done.stderr)

    return run
