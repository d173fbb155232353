"""The per-file work, run in worker processes: read, skip binaries, scan or rewrite, and render
what was found for the report."""

from __future__ import annotations

import hashlib
import os
import signal
import tempfile
from collections import Counter

import quilbay_core

from .files import Item, decode, looks_binary, scan_format_for
from .output import Renderer
from .records import FileReport, Hit, Job

_job: Job | None = None
_configs: dict[str, dict] = {}
_renderer: Renderer | None = None
_fingerprint_base = None


def init(job: Job) -> None:
    global _job, _renderer, _fingerprint_base
    _job = job
    _renderer = Renderer(job)
    # Keyed once; each fingerprint starts from a copy, which is cheaper than keying anew.
    _fingerprint_base = hashlib.blake2b(digest_size=6, key=job.fingerprint_key, person=b"quilbay-fp-v1")
    _configs.clear()
    for fmt in ("text", "env", "sql"):
        _configs[fmt] = job.scan if "format" in job.scan else {**job.scan, "format": fmt}


def init_worker(job: Job) -> None:
    # Ctrl-C is the parent's to handle: it stops the pool; workers printing tracebacks would only
    # bury its message.
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    init(job)


def fingerprint(value: str) -> str:
    """A short, stable name for a matched value that does not show it. Without a secret key anyone
    can test a guess against it, which matters for small value spaces (phone numbers, SSNs);
    QUILBAY_FINGERPRINT_KEY prevents that."""
    h = _fingerprint_base.copy()
    h.update(value.encode("utf-8", "surrogatepass"))
    return h.hexdigest()


def locate(text: str, findings: list, latin1: bool) -> list[Hit]:
    # The engine returns findings ordered by start, so one forward pass finds every line; each
    # search is bounded by the previous finding, which keeps long single-line files linear.
    assert _job is not None
    show_values = _job.show_values
    fingerprints: dict[str, str] = {}
    hits = []
    line, line_start, pos = 1, 0, 0
    count, rfind = text.count, text.rfind
    for f in findings:
        cp = f.codepoint_range
        start, end = cp.start, cp.end
        newlines = count("\n", pos, start)
        if newlines:
            line += newlines
            line_start = rfind("\n", pos, start) + 1
        pos = start
        if count("\n", start, end):
            end_line, end_line_start = line + count("\n", start, end), rfind("\n", start, end) + 1
        else:
            end_line, end_line_start = line, line_start
        if latin1:
            start_byte, end_byte = start, end
        else:
            b = f.byte_range
            start_byte, end_byte = b.start, b.end
        value = f.matched_text
        fp = fingerprints.get(value)
        if fp is None:
            fp = fingerprints[value] = fingerprint(value)
        hits.append(Hit(f.entity_type, f.detector_name, f.detector_version, f.confidence,
                        line, start - line_start + 1, end_line, end - end_line_start + 1,
                        start_byte, end_byte, fp, value if show_values else None))
    return hits


def config_for(name: str) -> dict:
    return _configs[scan_format_for(name)]


def scan_text(display: str, size: int, text: str, name: str, latin1: bool = False) -> FileReport:
    assert _renderer is not None
    hits = locate(text, quilbay_core.scan(text, config_for(name)), latin1)
    found = Counter(h.entity_type for h in hits)
    return FileReport(display, size, dict(found), _renderer.render(display, hits))


def _read(item: Item) -> tuple[bytes | None, FileReport | None]:
    try:
        with open(item.source, "rb") as f:
            data = f.read()
    except OSError as e:
        return None, FileReport(item.display, item.size, error=e.strerror or str(e))
    if looks_binary(data):
        return None, FileReport(item.display, len(data), skipped="binary")
    return data, None


def scan_item(item: Item) -> FileReport:
    data, failed = _read(item)
    if failed:
        return failed
    text, encoding = decode(data)
    try:
        return scan_text(item.display, len(data), text, item.source, encoding == "latin-1")
    except (quilbay_core.QuilBayInternalError, quilbay_core.QuilBayFindingError) as e:
        return FileReport(item.display, len(data), error=f"engine error: {e}")


def rewrite_text(text: str, name: str) -> tuple[str, dict[str, int]]:
    assert _job is not None and _job.transform is not None
    result = quilbay_core.scan_and_transform(text, {"scan": config_for(name), "transform": _job.transform})
    return result.text, dict(Counter(t.entity_type for t in result.transformations))


def _write(path: str, data: bytes, like: str) -> None:
    """Writes through a temporary file in the target directory so that a reader (or the input
    itself, when rewriting in place) never sees a half-written file."""
    directory = os.path.dirname(path) or "."
    os.makedirs(directory, exist_ok=True)
    fd, tmp = tempfile.mkstemp(dir=directory, prefix=".quilbay-")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
        os.chmod(tmp, os.stat(like).st_mode & 0o7777)
        os.replace(tmp, path)
    except BaseException:
        os.unlink(tmp)
        raise


def redact_item(item: Item) -> FileReport:
    assert _job is not None
    data, failed = _read(item)
    if failed:
        return failed
    text, encoding = decode(data)
    try:
        rewritten, counts = rewrite_text(text, item.source)
    except (quilbay_core.QuilBayInternalError, quilbay_core.QuilBayFindingError) as e:
        return FileReport(item.display, len(data), error=f"engine error: {e}")
    try:
        out = rewritten.encode(encoding)
    except UnicodeEncodeError:
        return FileReport(item.display, len(data), error="a replacement cannot be written in the file's "
                          "Latin-1 encoding; choose an ASCII mask character")
    # In place, a link is written through, not replaced by a regular file.
    target = os.path.realpath(item.source) if _job.in_place else item.dest
    assert target is not None
    try:
        if counts or not _job.in_place:
            _write(target, out, item.source)
    except OSError as e:
        return FileReport(item.display, len(data), error=f"{target}: {e.strerror or e}")
    return FileReport(item.display, len(data), rewritten=counts)


def run_batch(task: tuple[str, list[Item]]) -> list[FileReport]:
    mode, items = task
    handle = scan_item if mode == "scan" else redact_item
    return [handle(item) for item in items]
