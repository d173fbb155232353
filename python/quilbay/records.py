"""What the parent sends to worker processes and what comes back."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Any, NamedTuple


@dataclass(frozen=True)
class Job:
    """Everything a worker needs, sent once per worker process."""

    scan: dict  # the scan configuration; without "format" the file name chooses it
    report: str = "table"  # table, jsonl or sarif: workers render their files' part of the report
    rules: tuple[str, ...] = ()  # SARIF rule ids in the order of the report's rule list
    transform: dict | None = None  # redact only
    show_values: bool = False
    fingerprint_key: bytes = b""
    in_place: bool = False


class Hit(NamedTuple):
    """A finding located in its file. Lines and columns count from 1, columns in code points and
    end-exclusive as SARIF regions are; bytes are offsets into the file as stored."""

    entity_type: str
    detector: str
    detector_version: str | None
    confidence: float | None
    line: int
    column: int
    end_line: int
    end_column: int
    start_byte: int
    end_byte: int
    fingerprint: str
    value: str | None  # only when values were asked for


class FileReport(NamedTuple):
    """One file's outcome. Findings come back already rendered for the report (see
    output.Renderer): strings cross between processes far faster than records."""

    display: str
    size: int
    found: dict[str, int] | None = None  # entity type -> findings
    rendered: Any = None
    skipped: str | None = None  # why the file was not read ("binary")
    error: str | None = None
    rewritten: dict[str, int] | None = None  # redact: entity type -> spans rewritten
