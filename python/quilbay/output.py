"""Reports of a scan: a table for people, JSON Lines for scripts, SARIF 2.1.0 for code-scanning
dashboards. None of them contains a matched value unless values were asked for.

A report is made in two steps. Workers render the findings of each file (Renderer), since that is
most of the per-finding cost and runs in parallel there; the parent only joins the parts and adds
what needs every file (the table's column widths, the summary, the SARIF envelope)."""

from __future__ import annotations

import json
import os
import re
import urllib.parse
from collections import Counter
from pathlib import Path
from typing import IO

from .records import FileReport, Hit, Job

SECRETS = frozenset({"API_KEY", "BEARER_TOKEN", "CREDENTIAL_URI", "JWT", "PRIVATE_KEY"})

DESCRIPTIONS = {
    "API_KEY": "API key or access token",
    "BEARER_TOKEN": "Bearer token in an authorization header",
    "CREDENTIAL_URI": "URI with embedded credentials",
    "CREDIT_CARD": "Payment card number",
    "DATE": "Date, possibly a date of birth",
    "DE_IBAN": "German IBAN",
    "DE_PASSPORT_NUMBER": "German passport number",
    "DE_POSTAL_CODE": "German postal code",
    "DE_RESIDENCE_PERMIT_NUMBER": "German residence permit number",
    "DE_SOCIAL_SECURITY_NUMBER": "German social security number",
    "DE_TAX_ID": "German tax identification number",
    "DE_VAT_ID": "German VAT identification number",
    "EMAIL": "E-mail address",
    "IP_ADDRESS": "IP address",
    "JWT": "JSON Web Token",
    "NPI": "US National Provider Identifier",
    "PERSON": "Person name",
    "PHONE": "Phone number",
    "PRIVATE_KEY": "Private key",
    "SSN": "US Social Security number",
    "US_ROUTING_NUMBER": "US bank routing number",
    "UUID": "UUID",
    "ZIP_CODE": "US ZIP code",
}

STDIN_NAME = "<stdin>"
SARIF_SCHEMA = "https://json.schemastore.org/sarif-2.1.0.json"
# Stands in for the results while the SARIF envelope is encoded; no path or message can contain
# a NUL, so its encoded form occurs nowhere else.
_RESULTS_SLOT = "\0results\0"

_UNPRINTABLE = re.compile(r"[\x00-\x1f\x7f-\x9f\u2028\u2029\ud800-\udfff]")


def printable(text: str) -> str:
    """File names and values reach a terminal: control characters (escape sequences among them)
    are shown as escapes, never sent."""
    if text.isprintable():
        return text
    return _UNPRINTABLE.sub(lambda m: repr(m.group())[1:-1], text)


def level(entity_type: str) -> str:
    return "error" if entity_type in SECRETS else "warning"


def describe(entity_type: str) -> str:
    return DESCRIPTIONS.get(entity_type, entity_type.replace("_", " ").capitalize())


def artifact_location(display: str) -> dict:
    """Where a reported file is, as SARIF wants it: relative to the source root (the working
    directory) when inside it, else an absolute file URI."""
    if display == STDIN_NAME:
        return {"uri": "stdin"}
    absolute = Path(os.path.abspath(display))
    try:
        relative = absolute.relative_to(Path.cwd())
    except ValueError:
        return {"uri": absolute.as_uri()}
    return {"uri": urllib.parse.quote(os.fsencode(relative.as_posix())), "uriBaseId": "SRCROOT"}


def _json(value) -> str:
    # ASCII escapes keep every report valid UTF-8 JSON even for file names that are not.
    return json.dumps(value)


class Renderer:
    """Turns one file's hits into its part of the report. The JSON formats are written from
    templates: encoding a dictionary per finding would cost several times the scan itself."""

    def __init__(self, job: Job):
        self.report = job.report
        self.rule_index = {rule: i for i, rule in enumerate(job.rules)}
        self._quoted: dict = {}
        self._messages: dict = {}

    def quoted(self, value) -> str:
        """The JSON text of a value that recurs (entity types, detector names and versions)."""
        text = self._quoted.get(value)
        if text is None:
            text = self._quoted[value] = _json(value)
        return text

    def render(self, display: str, hits: list[Hit]):
        if not hits:
            return None
        if self.report == "table":
            return self.table_rows(display, hits)
        if self.report == "jsonl":
            return self.jsonl(display, hits)
        return self.sarif_results(display, hits)

    @staticmethod
    def table_rows(display: str, hits: list[Hit]) -> list[tuple[str, ...]]:
        shown = printable(display)
        return [(f"{shown}:{h.line}:{h.column}", h.entity_type, h.fingerprint) if h.value is None else
                (f"{shown}:{h.line}:{h.column}", h.entity_type, h.fingerprint, printable(h.value)) for h in hits]

    def jsonl(self, display: str, hits: list[Hit]) -> str:
        path = _json(display)
        q = self.quoted
        return "".join(
            f'{{"path": {path}, "line": {h.line}, "column": {h.column}, "end_line": {h.end_line}, '
            f'"end_column": {h.end_column}, "start_byte": {h.start_byte}, "end_byte": {h.end_byte}, '
            f'"entity_type": {q(h.entity_type)}, "detector": {q(h.detector)}, '
            f'"detector_version": {q(h.detector_version)}, "confidence": {q(h.confidence)}, '
            f'"fingerprint": "{h.fingerprint}"'
            + ("}\n" if h.value is None else f', "value": {_json(h.value)}}}\n')
            for h in hits)

    def _message_head(self, entity_type: str, detector: str) -> str:
        """The SARIF message up to the fingerprint, as JSON text without its closing quote."""
        key = (entity_type, detector)
        head = self._messages.get(key)
        if head is None:
            head = self._messages[key] = _json(f"{describe(entity_type)} found by {detector} (fingerprint ")[:-1]
        return head

    def sarif_results(self, display: str, hits: list[Hit]) -> str:
        artifact = _json(artifact_location(display))
        parts = []
        for h in hits:
            index = self.rule_index.get(h.entity_type)
            snippet = "" if h.value is None else f', "snippet": {{"text": {_json(h.value)}}}'
            parts.append(
                f'{{"ruleId": {self.quoted(h.entity_type)}, '
                + ("" if index is None else f'"ruleIndex": {index}, ')
                + f'"level": "{level(h.entity_type)}", '
                f'"message": {{"text": {self._message_head(h.entity_type, h.detector)}{h.fingerprint})"}}, '
                f'"locations": [{{"physicalLocation": {{"artifactLocation": {artifact}, "region": {{'
                f'"startLine": {h.line}, "startColumn": {h.column}, "endLine": {h.end_line}, '
                f'"endColumn": {h.end_column}, "byteOffset": {h.start_byte}, '
                f'"byteLength": {h.end_byte - h.start_byte}{snippet}}}}}}}], '
                f'"partialFingerprints": {{"quilbayValue/v1": "{h.fingerprint}"}}}}')
        return ",\n".join(parts)


def summary(reports: list[FileReport]) -> str:
    found: Counter = Counter()
    for r in reports:
        found.update(r.found or {})
    scanned = sum(1 for r in reports if r.skipped is None and r.error is None)
    with_hits = sum(1 for r in reports if r.found)
    binary = sum(1 for r in reports if r.skipped == "binary")
    files = f"{scanned} file{'s' if scanned != 1 else ''}"
    if found:
        total = sum(found.values())
        kinds = ", ".join(f"{n} {entity}" for entity, n in sorted(found.items()))
        text = f"{total} finding{'s' if total != 1 else ''} ({kinds}) in {with_hits} of {files}"
    else:
        text = f"No findings in {files}"
    if binary:
        text += f"; {binary} binary file{'s' if binary != 1 else ''} skipped"
    return text + "."


def write_table(reports: list[FileReport], out: IO[str]) -> None:
    rows = [row for r in reports if r.rendered for row in r.rendered]
    if rows:
        header = ("LOCATION", "ENTITY", "FINGERPRINT", "VALUE")[:len(rows[0])]
        widths = [max(map(len, column)) for column in zip(header, *rows)][:-1]
        line = "  ".join(f"%-{width}s" for width in widths) + "  %s\n"
        out.write(line % header)
        out.writelines(line % row for row in rows)
        out.write("\n")
    out.write(summary(reports) + "\n")


def write_jsonl(reports: list[FileReport], out: IO[str]) -> None:
    out.writelines(r.rendered for r in reports if r.rendered)


def write_sarif(reports: list[FileReport], out: IO[str], rules: tuple[str, ...], version: str,
                problems: list[str]) -> None:
    notifications = [{"level": "error", "message": {"text": f"{r.display}: {r.error}"}} for r in reports if r.error]
    notifications += [{"level": "error", "message": {"text": problem}} for problem in problems]
    invocation: dict = {"executionSuccessful": not notifications}
    if notifications:
        invocation["toolExecutionNotifications"] = notifications
    log = {
        "$schema": SARIF_SCHEMA,
        "version": "2.1.0",
        "runs": [{
            "tool": {"driver": {"name": "quilbay", "version": version, "rules": [
                {"id": rule, "shortDescription": {"text": describe(rule)},
                 "defaultConfiguration": {"level": level(rule)},
                 "properties": {"tags": ["security", "secret" if rule in SECRETS else "personal-data"]}}
                for rule in rules]}},
            "originalUriBaseIds": {"SRCROOT": {"uri": Path.cwd().as_uri().rstrip("/") + "/"}},
            "columnKind": "unicodeCodePoints",
            "invocations": [invocation],
            "results": _RESULTS_SLOT,
        }],
    }
    head, tail = json.dumps(log, indent=1).split(_json(_RESULTS_SLOT))
    out.write(head + "[\n")
    out.write(",\n".join(r.rendered for r in reports if r.rendered))
    out.write("\n]" + tail + "\n")
