"""`quilbay scan` and `quilbay redact`: the engine over files, directories and standard input.

Exit status of scan: 0 clean, 1 something found, 2 the scan could not be done as asked (usage,
configuration, or an input that could not be read). Redact exits 0 or 2."""

from __future__ import annotations

import argparse
import hashlib
import multiprocessing
import os
import sys
from collections import Counter
from typing import Iterable, Iterator

import quilbay_core

from . import config, output
from .files import STDIN, Collection, Item, UsageError, collect, decode
from .records import FileReport, Job
from .work import init, init_worker, rewrite_text, run_batch, scan_text

# A progress bar is worth its noise only on inputs that take a while.
PROGRESS_MIN_BYTES = 32 << 20
PROGRESS_MIN_FILES = 2000
# Work is sent to worker processes in batches: small files travel together so the per-task
# overhead does not dominate, big ones alone so the workers stay evenly loaded.
BATCH_FILES = 64
BATCH_BYTES = 4 << 20


def _entity_list(value: str) -> list[str]:
    return [part.strip() for part in value.split(",") if part.strip()]


def _positive(value: str) -> int:
    number = int(value)
    if number < 1:
        raise argparse.ArgumentTypeError("must be at least 1")
    return number


def _common(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--entities", type=_entity_list, action="append", metavar="TYPE[,TYPE…]",
                        help="entity types to look for (default: the engine's default set)")
    parser.add_argument("--locale", help="scan locale, e.g. de to enable the German identifiers")
    parser.add_argument("--input-format", choices=["text", "env", "sql"],
                        help="how to read every input (default: by file name: *.sql as sql, .env files as env, "
                             "everything else as text)")
    parser.add_argument("--profile", choices=["default", "extended"],
                        help="detection rules: default (the catalog's detectors) or extended (more vendor tokens, "
                             "secrets in assignments, further URI schemes and dates, check digits enforced)")
    parser.add_argument("--config", metavar="FILE",
                        help='JSON or TOML file with "scan" and "transform" members, as the engine takes them; '
                             "flags override it")
    parser.add_argument("--no-ignore", action="store_true", help="do not honour .gitignore files in directory walks")
    parser.add_argument("-j", "--jobs", type=_positive, metavar="N",
                        help="worker processes (default: one per available CPU)")
    parser.add_argument("--no-progress", action="store_true", help="never show a progress bar")


def build_parser() -> argparse.ArgumentParser:
    parser = argparse.ArgumentParser(
        prog="quilbay", description="Find personal data and secrets in files, and write redacted copies.")
    parser.add_argument("--version", action=_Version, nargs=0, help="show the version and exit")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    scan = commands.add_parser(
        "scan", help="report findings", description="Report personal data and secrets. Exit status: 0 nothing "
        "found, 1 something found, 2 usage, configuration or read error. Matched values are shown only with "
        "--show-values; otherwise a fingerprint names each (set QUILBAY_FINGERPRINT_KEY to a secret to make "
        "fingerprints of short values unguessable).")
    scan.add_argument("paths", nargs="+", metavar="PATH", help="file, directory, or - for standard input")
    scan.add_argument("--format", choices=["table", "jsonl", "sarif"], default="table", help="report format")
    scan.add_argument("--show-values", action="store_true", help="include the matched values in the report")
    _common(scan)

    redact = commands.add_parser(
        "redact", help="write transformed copies", description="Write copies with every finding replaced. "
        "Without PATH, or with -, standard input is rewritten to standard output. Inputs are never "
        "overwritten unless --in-place is given.")
    redact.add_argument("paths", nargs="*", metavar="PATH", help="file, directory, or - for standard input")
    where = redact.add_mutually_exclusive_group()
    where.add_argument("--out", metavar="DIR", help="directory for the copies (paths kept relative to the "
                       "working directory)")
    where.add_argument("--in-place", action="store_true", help="rewrite the files themselves")
    redact.add_argument("--strategy", choices=["redact", "mask", "remove"],
                        help='replacement for every finding (default: the configuration\'s, else "redact")')
    _common(redact)
    return parser


def _batches(items: list[Item]) -> Iterator[list[Item]]:
    batch: list[Item] = []
    size = 0
    for item in items:
        if batch and (len(batch) >= BATCH_FILES or size + item.size > BATCH_BYTES):
            yield batch
            batch, size = [], 0
        batch.append(item)
        size += item.size
    if batch:
        yield batch


def _default_jobs() -> int:
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:  # pragma: no cover
        return os.cpu_count() or 1


def _version() -> str:
    from importlib import metadata  # slow to import, and only --version and SARIF need it

    try:
        return metadata.version("quilbay_core")
    except metadata.PackageNotFoundError:  # pragma: no cover - a source tree on the path
        return "unknown"


class _Version(argparse.Action):
    def __call__(self, parser, namespace, values, option_string=None):
        parser.exit(message=f"quilbay {_version()}\n")


def process(mode: str, items: list[Item], job: Job, jobs: int, progress: bool) -> Iterable[FileReport]:
    tasks = [(mode, batch) for batch in _batches(items)]
    workers = min(jobs, len(tasks))
    total = sum(i.size for i in items)
    show = progress and (total >= PROGRESS_MIN_BYTES or len(items) >= PROGRESS_MIN_FILES)
    pool = None
    if workers > 1:
        # Forking is the cheapest start, and safe here: the pool is made before anything in this
        # process starts a thread (the progress bar's monitor comes after).
        context = multiprocessing.get_context("fork" if sys.platform == "linux" else None)
        pool = context.Pool(workers, initializer=init_worker, initargs=(job,))
    bar = None
    try:
        results = pool.imap(run_batch, tasks) if pool else map(run_batch, tasks)
        if show:
            from tqdm import tqdm

            bar = tqdm(total=total, unit="B", unit_scale=True, unit_divisor=1024, desc=mode, leave=False,
                       file=sys.stderr)
        for reports in results:
            if bar is not None:
                bar.update(sum(r.size for r in reports))
            yield from reports
    finally:
        if bar is not None:
            bar.close()
        if pool:
            pool.terminate()


def _warn(message: str) -> None:
    print(f"quilbay: warning: {output.printable(message)}", file=sys.stderr)


def _fingerprint_key() -> bytes:
    key = os.environ.get("QUILBAY_FINGERPRINT_KEY", "").encode()
    # blake2b takes keys of up to 64 bytes.
    return key if len(key) <= 64 else hashlib.sha512(key).digest()


def _flatten(groups: list[list[str]] | None) -> list[str] | None:
    return None if groups is None else [entity for group in groups for entity in group]


def _show_progress(args: argparse.Namespace) -> bool:
    return not args.no_progress and sys.stderr.isatty() and sys.stdout.isatty()


def _text_entities() -> list[str]:
    capabilities = quilbay_core.capabilities()
    return [e for e in capabilities["supported_entities"] if "text" in capabilities["entities"][e]["scopes"]]


def scan_command(args: argparse.Namespace) -> int:
    scan_config, _ = config.resolve(args.config, _flatten(args.entities), args.locale, args.input_format,
                                    profile=args.profile)
    collection = collect(args.paths, honour_ignore=not args.no_ignore)
    rules = tuple(_text_entities()) if args.format == "sarif" else ()
    job = Job(scan=scan_config, report=args.format, rules=rules, show_values=args.show_values,
              fingerprint_key=_fingerprint_key())
    init(job)
    reports: list[FileReport] = []
    if collection.stdin:
        data = sys.stdin.buffer.read()
        text, encoding = decode(data)
        reports.append(scan_text(output.STDIN_NAME, len(data), text, "", encoding == "latin-1"))
    reports.extend(process("scan", collection.items, job, args.jobs or _default_jobs(), _show_progress(args)))

    for problem in collection.problems:
        _warn(problem)
    for r in reports:
        if r.error:
            _warn(f"{r.display}: {r.error}")
    out = sys.stdout
    if args.format == "table":
        output.write_table(reports, out)
    elif args.format == "jsonl":
        output.write_jsonl(reports, out)
    else:
        output.write_sarif(reports, out, rules, _version(), collection.problems)
    out.flush()
    if collection.problems or any(r.error for r in reports):
        return 2
    return 1 if any(r.found for r in reports) else 0


def _check_destinations(collection: Collection, out_dir: str) -> None:
    if os.path.exists(out_dir) and not os.path.isdir(out_dir):
        raise UsageError(f"{out_dir}: --out must be a directory")
    for item in collection.items:
        assert item.dest is not None
        if os.path.realpath(item.dest) == os.path.realpath(item.source):
            raise UsageError(f"{item.display}: the copy would overwrite the input; choose another --out "
                             "directory, or --in-place to rewrite files where they are")


def redact_command(args: argparse.Namespace) -> int:
    scan_config, transform = config.resolve(args.config, _flatten(args.entities), args.locale, args.input_format,
                                            args.strategy, rewriting=True, profile=args.profile)
    paths = args.paths or [STDIN]
    collection = collect(paths, honour_ignore=not args.no_ignore, out_dir=args.out)
    if collection.items and not (args.out or args.in_place):
        raise UsageError("redact writes files only with --out DIR or --in-place; it never overwrites its input "
                         "unless asked")
    if args.out:
        _check_destinations(collection, args.out)
    job = Job(scan=scan_config, transform=transform, fingerprint_key=b"", in_place=args.in_place)
    init(job)
    if collection.stdin:
        text, encoding = decode(sys.stdin.buffer.read())
        rewritten, _ = rewrite_text(text, "")
        sys.stdout.buffer.write(rewritten.encode(encoding, "replace"))
        sys.stdout.flush()
    progress = _show_progress(args) and args.out is not None
    reports = list(process("redact", collection.items, job, args.jobs or _default_jobs(), progress))

    for problem in collection.problems:
        _warn(problem)
    failed = [r for r in reports if r.error]
    for r in failed:
        _warn(f"{r.display}: {r.error}")
    if reports:
        counts: Counter = Counter()
        for r in reports:
            counts.update(r.rewritten or {})
        written = sum(1 for r in reports if r.rewritten is not None and (r.rewritten or not args.in_place))
        binary = sum(1 for r in reports if r.skipped == "binary")
        spans = sum(counts.values())
        where = "in place" if args.in_place else f"to {args.out}"
        text = f"{spans} finding{'s' if spans != 1 else ''} rewritten, {written} file{'s' if written != 1 else ''} " \
               f"written {where}"
        if binary:
            text += f"; {binary} binary file{'s' if binary != 1 else ''} skipped"
        print(output.printable(text) + ".", file=sys.stderr)
    return 2 if failed or collection.problems else 0


def main(argv: list[str] | None = None) -> int:
    parser = build_parser()
    args = parser.parse_args(argv)
    try:
        if args.command == "scan":
            return scan_command(args)
        return redact_command(args)
    except UsageError as e:
        print(f"quilbay: error: {output.printable(str(e))}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        return 130
    except BrokenPipeError:
        # The reader went away (`quilbay scan … | head`); say nothing more, and let the interpreter's
        # final flush go nowhere instead of failing again.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 2
