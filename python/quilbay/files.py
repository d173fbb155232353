"""Finding the files to read: command-line paths, directory walks that honour .gitignore, and the
per-file choices (scan format, text or binary, encoding) that do not need the engine."""

from __future__ import annotations

import io
import os
from dataclasses import dataclass, field
from typing import Iterator

import pathspec
from identify.identify import is_text

STDIN = "-"


class UsageError(Exception):
    """The command cannot run as given; the message is shown after `quilbay: error:`."""


@dataclass(frozen=True)
class Item:
    """One file to process. `display` is what reports show, `dest` where redact writes."""

    source: str
    display: str
    size: int
    dest: str | None = None


@dataclass
class Collection:
    items: list[Item] = field(default_factory=list)
    stdin: bool = False
    problems: list[str] = field(default_factory=list)  # directories that could not be listed


# A gitignore file at some directory, and the path of the directory being walked relative to it
# ("" at the file's own directory, "sub/dir/" below it): patterns match paths relative to the file.
_Layer = tuple[pathspec.GitIgnoreSpec, str]


def _load_ignore(path: str) -> pathspec.GitIgnoreSpec | None:
    try:
        with open(path, encoding="utf-8", errors="surrogateescape") as f:
            return pathspec.GitIgnoreSpec.from_lines(f.read().splitlines())
    except OSError:  # absent, or unreadable: git itself goes on without it
        return None


def _ignored(layers: list[_Layer], name: str) -> bool:
    # The deepest gitignore with an opinion decides, as in git; within one file the last match wins,
    # which check_file already applies.
    for spec, prefix in reversed(layers):
        verdict = spec.check_file(prefix + name).include
        if verdict is not None:
            return verdict
    return False


def _ancestor_layers(top: str) -> list[_Layer]:
    """Ignore rules that apply to `top` from above it: the repository's info/exclude and the
    .gitignore of every directory from the root of its git work tree down to (not including)
    `top`. Outside a work tree nothing above `top` applies, and neither does anything when `top`
    is itself ignored: a directory named on the command line is scanned as asked."""
    parts: list[str] = []  # from `top` up to the work tree root, reversed below
    directory = os.path.abspath(top)
    while not os.path.exists(os.path.join(directory, ".git")):
        parent = os.path.dirname(directory)
        if parent == directory:
            return []
        parts.append(os.path.basename(directory))
        directory = parent
    parts.reverse()
    layers: list[_Layer] = []
    exclude = _load_ignore(os.path.join(directory, ".git", "info", "exclude"))
    if exclude is not None:
        layers.append((exclude, "".join(p + "/" for p in parts)))
    for depth, part in enumerate(parts):
        spec = _load_ignore(os.path.join(directory, ".gitignore"))
        if spec is not None:
            layers.append((spec, "".join(p + "/" for p in parts[depth:])))
        directory = os.path.join(directory, part)
    if parts and _ignored(layers, ""):
        return []
    return layers


def _walk(top: str, display: str, layers: list[_Layer], skip: set[str], honour_ignore: bool,
          problems: list[str]) -> Iterator[tuple[str, str, os.stat_result]]:
    if honour_ignore:
        spec = _load_ignore(os.path.join(top, ".gitignore"))
        if spec is not None:
            layers = layers + [(spec, "")]
    try:
        with os.scandir(top) as it:
            entries = sorted(it, key=lambda e: e.name)
    except OSError as e:
        problems.append(f"{display}: {e.strerror or e}")
        return
    for entry in entries:
        # Links are not followed inside a walk: they can leave the tree or loop.
        if entry.name == ".git" or entry.is_symlink():
            continue
        try:
            is_dir = entry.is_dir(follow_symlinks=False)
            if not is_dir and not entry.is_file(follow_symlinks=False):
                continue  # sockets, fifos, devices
        except OSError:
            continue
        if layers and _ignored(layers, entry.name + "/" if is_dir else entry.name):
            continue
        child_display = os.path.join(display, entry.name)
        if is_dir:
            if skip and os.path.realpath(entry.path) in skip:
                continue
            inner = [(spec, prefix + entry.name + "/") for spec, prefix in layers]
            yield from _walk(entry.path, child_display, inner, skip, honour_ignore, problems)
        else:
            try:
                st = entry.stat(follow_symlinks=False)
            except OSError as e:
                problems.append(f"{child_display}: {e.strerror or e}")
                continue
            yield entry.path, child_display, st


def _destination(path: str, out_dir: str) -> str:
    """Where the copy of `path` goes under `out_dir`: its path relative to the working directory,
    or for a file outside it its absolute path below `out_dir`, so nothing escapes `out_dir`."""
    absolute = os.path.abspath(path)
    relative = os.path.relpath(absolute)
    if relative == os.pardir or relative.startswith(os.pardir + os.sep):
        relative = os.path.splitdrive(absolute)[1].lstrip(os.sep)
    return os.path.join(out_dir, relative)


def collect(paths: list[str], honour_ignore: bool = True, out_dir: str | None = None) -> Collection:
    """Files named on the command line are taken as given (even if ignored); directories are walked.
    A path that does not exist is a usage error."""
    result = Collection()
    skip = {os.path.realpath(out_dir)} if out_dir else set()
    seen: set[tuple[int, int]] = set()  # a file reached twice (overlapping arguments) is read once

    def add(source: str, display: str, st: os.stat_result) -> None:
        if (st.st_dev, st.st_ino) in seen:
            return
        seen.add((st.st_dev, st.st_ino))
        dest = _destination(source, out_dir) if out_dir else None
        result.items.append(Item(source, display, st.st_size, dest))

    for path in paths:
        if path == STDIN:
            result.stdin = True
            continue
        if os.path.isdir(path):
            layers = _ancestor_layers(path) if honour_ignore else []
            display = os.path.normpath(path)
            for source, shown, st in _walk(path, "" if display == "." else display, layers, skip,
                                           honour_ignore, result.problems):
                add(source, shown, st)
        elif os.path.isfile(path):
            add(path, path, os.stat(path))
        elif os.path.exists(path):
            raise UsageError(f"{path}: not a regular file or directory")
        else:
            raise UsageError(f"{path}: no such file or directory")
    return result


def scan_format_for(name: str) -> str:
    """The engine's scan format a file name suggests: dotenv files and SQL dumps have readers of
    their own, everything else is text."""
    base = os.path.basename(name).lower()
    if base.endswith(".sql"):
        return "sql"
    if base == ".env" or base.startswith(".env.") or base.endswith(".env"):
        return "env"
    return "text"


def looks_binary(data: bytes) -> bool:
    return not is_text(io.BytesIO(data))


def decode(data: bytes) -> tuple[str, str]:
    """The text of a file and the codec that gives its bytes back. Text that is not UTF-8 is read as
    Latin-1, which maps every byte to one character: the detectors' ASCII patterns still match and
    a rewritten file keeps every byte outside the rewritten spans."""
    try:
        return data.decode("utf-8"), "utf-8"
    except UnicodeDecodeError:
        return data.decode("latin-1"), "latin-1"
