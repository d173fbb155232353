"""A throwaway PostgreSQL server for the tests and benchmarks: a fresh cluster in a temporary
directory, listening on 127.0.0.1 only, on a free port, removed with its directory on `stop()`.

It uses the server binaries of an installed PostgreSQL (Debian's `postgresql` package puts them in
/usr/lib/postgresql/<major>/bin). initdb refuses to run as root, so as root every server tool runs
as the `postgres` user, in a directory that user owns; otherwise the tools run as the caller.
Nothing here needs a database driver: the callers connect with the DSNs it gives out.
"""

from __future__ import annotations

import contextlib
import glob
import os
import pwd
import shutil
import signal
import socket
import subprocess
import tempfile
from pathlib import Path

USER = "qb"
# Any password passes under trust authentication; the DSNs carry one so that tests can check it
# never shows anywhere.
PASSWORD = "not-shown-anywhere"

# Durability is not what the tests check, and without it creating databases and committing are fast.
FAST_SETTINGS = ("fsync=off", "synchronous_commit=off", "full_page_writes=off")


class ServerUnavailable(Exception):
    """PostgreSQL could not be started here; the message says why."""


def _bindir() -> Path:
    candidates = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"),
                        key=lambda path: int(Path(path).parent.parent.name))
    if candidates:
        return Path(candidates[-1]).parent
    found = shutil.which("initdb")
    if found:
        return Path(found).parent
    raise ServerUnavailable("no initdb found (install Debian's postgresql package)")


def _tool_environment() -> dict[str, str]:
    # A sanitized test run preloads ASan into everything it starts; the server tools are not ours,
    # and postgres with ASan preloaded was seen to hang at start.
    dropped = {"LD_PRELOAD", "ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"}
    return {name: value for name, value in os.environ.items() if name not in dropped}


def _free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return int(probe.getsockname()[1])


class PostgresServer:
    def __init__(self, directory: Path, port: int, bindir: Path, as_user: list[str]) -> None:
        self.directory = directory
        self.port = port
        self._bindir = bindir
        self._as_user = as_user
        self._databases = 0

    def dsn(self, database: str = "postgres") -> str:
        return f"postgresql://{USER}:{PASSWORD}@127.0.0.1:{self.port}/{database}"

    def psql(self, sql: str, database: str = "postgres") -> str:
        """Runs `sql` through psql and returns its unaligned output."""
        done = subprocess.run(
            [str(self._bindir / "psql"), "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1", "-h", "127.0.0.1",
             "-p", str(self.port), "-U", USER, "-d", database, "-c", sql],
            capture_output=True, text=True, timeout=60, env=_tool_environment())
        if done.returncode != 0:
            raise RuntimeError(f"psql failed: {done.stderr.strip()}")
        return done.stdout.strip()

    def create_database(self, prefix: str = "test") -> str:
        self._databases += 1
        name = f"{prefix}_{self._databases}"
        self.psql(f'CREATE DATABASE "{name}"')
        return name

    def data_files(self) -> list[Path]:
        """Every file of the cluster (tables, indexes and the write-ahead log) after a checkpoint."""
        self.psql("CHECKPOINT")
        return [path for path in (self.directory / "data").rglob("*") if path.is_file()]

    def stop(self) -> None:
        try:
            _run_tool([*self._as_user, str(self._bindir / "pg_ctl"), "-D", str(self.directory / "data"),
                       "-m", "immediate", "-w", "stop"], timeout=60)
        except ServerUnavailable:
            _kill_postmaster(self.directory)
        shutil.rmtree(self.directory, ignore_errors=True)


def _run_tool(command: list[str], timeout: float) -> subprocess.CompletedProcess[str]:
    """Runs a server tool in a process group of its own, so that a tool that hangs goes with
    everything it started (initdb runs the server binary, pg_ctl starts the server)."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                               start_new_session=True, env=_tool_environment())
    try:
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(process.pid, signal.SIGKILL)
        process.communicate()
        raise ServerUnavailable(f"{' '.join(command)} did not finish within {timeout:g} s") from None
    return subprocess.CompletedProcess(command, process.returncode, out, err)


def _kill_postmaster(directory: Path) -> None:
    with contextlib.suppress(OSError, ValueError, IndexError):
        pid = int((directory / "data" / "postmaster.pid").read_text().splitlines()[0])
        os.kill(pid, signal.SIGKILL)


def start(settings: tuple[str, ...] = FAST_SETTINGS, attempts: int = 3) -> PostgresServer:
    """Initialises and starts a cluster; raises ServerUnavailable with the tools' own words.
    Another process may take the probed port before the server does, and on a loaded machine a
    tool now and then hangs: either way the next attempt starts afresh, in a new directory."""
    bindir = _bindir()
    as_user: list[str] = []
    owner = None
    if os.geteuid() == 0:
        try:
            owner = pwd.getpwnam("postgres")
        except KeyError:
            raise ServerUnavailable("running as root, and there is no postgres user to run the server as") from None
        as_user = ["runuser", "-u", "postgres", "--"]
    failure = ServerUnavailable("no attempt made")
    for _ in range(attempts):
        directory = Path(tempfile.mkdtemp(prefix="quilbay-pg-"))
        try:
            if owner is not None:
                os.chown(directory, owner.pw_uid, owner.pw_gid)
            done = _run_tool([*as_user, str(bindir / "initdb"), "-D", str(directory / "data"), "-A", "trust",
                              "-U", USER, "-E", "UTF8", "--no-sync"], timeout=60)
            if done.returncode != 0:
                # A refusal, unlike a hang or a taken port, would only happen again.
                raise RuntimeError(f"initdb failed: {done.stderr.strip() or done.stdout.strip()}")
            port = _free_port()
            options = " ".join(f"-c {setting}" for setting in settings)
            done = _run_tool(
                [*as_user, str(bindir / "pg_ctl"), "-D", str(directory / "data"), "-l", str(directory / "server.log"),
                 "-o", f"-k {directory} -c listen_addresses=127.0.0.1 -p {port} -c max_connections=300 {options}",
                 "-w", "-t", "60", "start"], timeout=90)
            if done.returncode == 0:
                return PostgresServer(directory, port, bindir, as_user)
            log_file = directory / "server.log"
            log = log_file.read_text(errors="replace")[-2000:] if log_file.exists() else ""
            failure = ServerUnavailable(f"pg_ctl start failed: {done.stderr.strip()} {log}".strip())
        except ServerUnavailable as error:
            failure = error
        except RuntimeError as error:
            shutil.rmtree(directory, ignore_errors=True)
            raise ServerUnavailable(str(error)) from None
        except BaseException:
            _kill_postmaster(directory)
            shutil.rmtree(directory, ignore_errors=True)
            raise
        _kill_postmaster(directory)
        shutil.rmtree(directory, ignore_errors=True)
    raise failure
