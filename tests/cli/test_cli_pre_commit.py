"""The pre-commit hooks as another repository uses them: pre-commit installs this checkout (building
the extension) into its own environment, and real `git commit` runs are refused or allowed."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest
from cli_cases import API_KEY, quilbay_command

CHECKOUT = Path(__file__).resolve().parents[2]


def git(*args, cwd, env, check=True):
    done = subprocess.run(["git", *args], cwd=cwd, env=env, capture_output=True, text=True, timeout=120)
    if check:
        assert done.returncode == 0, done.stdout + done.stderr
    return done


@pytest.fixture
def git_env(tmp_path):
    """git and pre-commit isolated from the user's configuration and from any repository the tests
    themselves run in (a hook running pytest would pass GIT_DIR and friends)."""
    config = tmp_path / "gitconfig"
    config.write_text("[init]\n\tdefaultBranch = main\n[commit]\n\tgpgsign = false\n")
    env = {k: v for k, v in os.environ.items() if not k.startswith(("GIT_", "PRE_COMMIT"))}
    env.update(GIT_CONFIG_GLOBAL=str(config), GIT_CONFIG_NOSYSTEM="1", GIT_AUTHOR_NAME="Hook Test",
               GIT_AUTHOR_EMAIL="hooks@test.invalid", GIT_COMMITTER_NAME="Hook Test",
               GIT_COMMITTER_EMAIL="hooks@test.invalid", PRE_COMMIT_HOME=str(tmp_path / "pre-commit-home"))
    return env


def snapshot_checkout(target: Path, env) -> str:
    """Commits the checkout's files as they are now (tracked ones with their uncommitted changes, and
    new ones git does not ignore) to a fresh repository; returns the commit for `rev:`."""
    listed = git("ls-files", "-z", "--cached", "--others", "--exclude-standard", cwd=CHECKOUT, env=env).stdout
    for name in filter(None, listed.split("\0")):
        source = CHECKOUT / name
        if source.is_file():
            (target / name).parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target / name)
    git("init", "-q", cwd=target, env=env)
    git("add", "-A", cwd=target, env=env)
    git("commit", "-q", "-m", "snapshot", cwd=target, env=env)
    return git("rev-parse", "HEAD", cwd=target, env=env).stdout.strip()


@pytest.mark.slow
def test_commit_with_a_secret_is_refused_then_allowed(tmp_path, git_env):
    hooks = tmp_path / "hooks"
    hooks.mkdir()
    rev = snapshot_checkout(hooks, git_env)

    project = tmp_path / "project"
    project.mkdir()
    git("init", "-q", cwd=project, env=git_env)
    (project / ".pre-commit-config.yaml").write_text(
        f"repos:\n- repo: {hooks}\n  rev: {rev}\n  hooks:\n  - id: quilbay\n  - id: quilbay-secrets\n")
    # Building the extension into the hook environment takes minutes; doing it here keeps its
    # output apart from the commits'.
    install = subprocess.run([sys.executable, "-m", "pre_commit", "install", "--install-hooks"], cwd=project,
                             env=git_env, capture_output=True, text=True, timeout=1800)
    assert install.returncode == 0, install.stdout + install.stderr

    (project / "settings.py").write_text(f'TIMEOUT = 30\nGITHUB_TOKEN = "{API_KEY}"\n')
    (project / "util.py").write_text("def add(a, b):\n    return a + b\n")
    git("add", ".", cwd=project, env=git_env)
    refused = git("commit", "-m", "add settings", cwd=project, env=git_env, check=False)
    assert refused.returncode != 0, refused.stdout + refused.stderr
    report = refused.stdout + refused.stderr
    assert "settings.py:2:17" in report and "API_KEY" in report
    assert "util.py:" not in report
    assert API_KEY not in report
    assert git("rev-list", "--all", cwd=project, env=git_env).stdout == ""

    # Redacting the staged file clears it; a secret only in the working tree is not what gets
    # committed, so it does not block the commit.
    subprocess.run([*quilbay_command(), "redact", "settings.py", "--in-place"], cwd=project, check=True,
                   capture_output=True)
    git("add", "settings.py", cwd=project, env=git_env)
    (project / "util.py").write_text(f'def add(a, b):\n    return a + b\nTOKEN = "{API_KEY}"\n')
    allowed = git("commit", "-m", "add settings", cwd=project, env=git_env, check=False)
    assert allowed.returncode == 0, allowed.stdout + allowed.stderr
    assert git("show", "HEAD:settings.py", cwd=project, env=git_env).stdout == \
        'TIMEOUT = 30\nGITHUB_TOKEN = "[API_KEY]"\n'
    assert API_KEY in (project / "util.py").read_text()
