#!/usr/bin/env python3
"""Rows per second of a Spark local[2] job redacting a text column with `quilbay.spark`, against a
plain Python UDF that redacts the same entity types with `re`.

    python3 bench/bench_spark.py [--rows 1000000] [--repeats 3]

The dataset repeats the strings of the corpus's small.jsonl (found or generated as bench_scan.py
does it) up to --rows rows, and is cached in Spark's memory before anything is timed. Each figure
is the median of the timed repetitions after an untimed warm-up on a small part of the data, for a
job that computes the redacted column for every row and discards it (Spark's `noop` sink), in wall
time and in CPU time of this process and all its descendants (the JVM and Spark's Python workers):
the CPU figure moves less when other programs load the machine. Also timed: each road with an
identity function instead of a redaction, which is what Spark and the Python worker protocol cost
by themselves. Before timing, the quilbay column is checked against
`quilbay_core.scan_and_transform` on a sample of rows.
"""

from __future__ import annotations

import argparse
import json
import os
import platform
import re
import statistics
import sys
import time

from pathlib import Path

from bench_scan import ROOT, Table, ensure_corpus, print_table

import pyarrow as pa

import quilbay_core

REDACT = {"transform": {"default": {"strategy": "redact"}}}

# The entity types the default scan looks for, one pattern each, applied one after another as a
# hand-written redaction UDF would. They are simpler than the module's detectors (no checksums, no
# context rules), which only flatters the baseline.
PATTERNS = [
    ("PRIVATE_KEY", r"-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----"),
    ("JWT", r"\beyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+"),
    ("BEARER_TOKEN", r"(?i)\bbearer\s+[A-Za-z0-9._~+/-]+=*"),
    ("CREDENTIAL_URI", r"\b[a-z][a-z0-9+.-]*://[^\s:/@]+:[^\s@]+@[^\s/]+"),
    ("API_KEY", r"\b(?:sk_live_[A-Za-z0-9]{16,}|AKIA[0-9A-Z]{16}|gh[pousr]_[A-Za-z0-9]{36}|xox[baprs]-[A-Za-z0-9-]{10,}"
                r"|AIza[0-9A-Za-z_-]{35})"),
    ("EMAIL", r"\b[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,}\b"),
    ("CREDIT_CARD", r"\b(?:\d[ -]?){12,18}\d\b"),
    ("SSN", r"\b\d{3}-\d{2}-\d{4}\b"),
    ("PHONE", r"(?:\+?1[ .-]?)?\(?\b\d{3}\)?[ .-]?\d{3}[ .-]?\d{4}\b"),
    ("IP_ADDRESS", r"\b(?:(?:25[0-5]|2[0-4]\d|1?\d?\d)\.){3}(?:25[0-5]|2[0-4]\d|1?\d?\d)\b"),
    ("DATE", r"\b(?:\d{4}-\d{2}-\d{2}|\d{1,2}/\d{1,2}/\d{2,4})\b"),
    ("NPI", r"(?i)\bNPI\W{0,3}\d{10}\b"),
    ("US_ROUTING_NUMBER", r"(?i)\brouting\W{0,20}\d{9}\b"),
    ("ZIP_CODE", r"\b\d{5}(?:-\d{4})?\b"),
]
COMPILED = [(re.compile(pattern), f"[{name}]") for name, pattern in PATTERNS]


def same(array: pa.Array) -> pa.Array:
    return array


def redact_with_re(text):
    if text is None:
        return None
    for pattern, replacement in COMPILED:
        text = pattern.sub(replacement, text)
    return text


def tree_cpu_seconds() -> float:
    """CPU seconds used so far by this process and its descendants, from /proc (Linux)."""
    parents, used = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            stat = Path(f"/proc/{entry}/stat").read_text()
        except OSError:
            continue  # ended meanwhile
        # After the command name: state, ppid, ..., utime, stime, cutime, cstime (fields 3-17).
        fields = stat[stat.rindex(")") + 2:].split()
        parents[int(entry)] = int(fields[1])
        used[int(entry)] = sum(int(value) for value in fields[11:15])
    tree, grown = {os.getpid()}, True
    while grown:
        added = {pid for pid, parent in parents.items() if parent in tree and pid not in tree}
        tree |= added
        grown = bool(added)
    return sum(used.get(pid, 0) for pid in tree) / os.sysconf("SC_CLK_TCK")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the dataset (default 1,000,000)")
    parser.add_argument("--repeats", type=int, default=3, help="timed repetitions per figure (default 3)")
    parser.add_argument("--seed", type=int, default=1, help="corpus seed (default 1)")
    parser.add_argument("--make-corpus", type=Path, default=ROOT / ".." / "shared" / "bench" / "make_corpus.py",
                        help="path of make_corpus.py (default ../shared/bench/make_corpus.py from the project root)")
    args = parser.parse_args()

    corpus = ensure_corpus(args.make_corpus.resolve(), args.seed, 8)
    strings = [json.loads(line) for line in (corpus / "small.jsonl").read_text(encoding="utf-8").splitlines()]

    # The workers start this interpreter, which has quilbay_core and quilbay.
    os.environ["PYSPARK_PYTHON"] = sys.executable
    from pyspark.sql import SparkSession
    from pyspark.sql import functions as F

    from quilbay import spark as qb

    spark = (SparkSession.builder.master("local[2]").appName("quilbay-bench")
             .config("spark.ui.enabled", "false").config("spark.ui.showConsoleProgress", "false")
             .config("spark.driver.memory", "4g").getOrCreate())
    spark.sparkContext.setLogLevel("ERROR")
    try:
        base = spark.createDataFrame(list(enumerate(strings)), "n long, text string")
        copies = -(-args.rows // len(strings))
        data = (base.crossJoin(spark.range(copies).withColumnRenamed("id", "copy"))
                .select((F.col("copy") * len(strings) + F.col("n")).alias("id"), "text")
                .limit(args.rows).repartition(4).cache())
        rows = data.count()
        warm = data.limit(20_000)

        sample = data.select("text", qb.scan_and_transform("text", REDACT).alias("out")).limit(2_000).collect()
        assert all(row.out == quilbay_core.scan_and_transform(row.text, REDACT).text for row in sample)

        # The identity road of the kind of UDF quilbay.spark builds on this PySpark.
        if qb._ARROW_UDF is not None:
            kind, identity = "Arrow", qb._ARROW_UDF(same, "string")("text")
        else:
            kind, identity = "pandas", F.pandas_udf(lambda series: series, "string")("text")
        roads = [
            (f"quilbay.spark ({kind} UDF)", qb.scan_and_transform("text", REDACT)),
            ("plain Python UDF with re", F.udf(redact_with_re, "string")("text")),
            (f"identity {kind} UDF", identity),
            ("identity plain Python UDF", F.udf(lambda s: s, "string")("text")),
        ]
        table = Table(f"Spark local[2]: redacting the text column of {rows:,} rows "
                      f"(small.jsonl of corpus seed {args.seed}, {len(strings):,} strings repeated)",
                      ["road", "wall s", "rows/s", "CPU s", "rows/CPU s"])
        rates, cpu_rates, cpu = {}, {}, {}
        for name, column in roads:
            warm.select(column.alias("out")).write.format("noop").mode("overwrite").save()
            times, cpu_times = [], []
            for _ in range(args.repeats):
                start, start_cpu = time.perf_counter(), tree_cpu_seconds()
                data.select(column.alias("out")).write.format("noop").mode("overwrite").save()
                times.append(time.perf_counter() - start)
                cpu_times.append(tree_cpu_seconds() - start_cpu)
            seconds, cpu_seconds = statistics.median(times), statistics.median(cpu_times)
            rates[name], cpu_rates[name], cpu[name] = rows / seconds, rows / cpu_seconds, cpu_seconds
            table.rows.append([name, f"{seconds:.1f}", f"{rows / seconds:,.0f}", f"{cpu_seconds:.1f}",
                               f"{rows / cpu_seconds:,.0f}"])
        (quilbay_road, _), (re_road, _), (identity_same_kind, _), (identity_plain, _) = roads
        table.notes.append(f"quilbay.spark / plain re UDF: {rates[quilbay_road] / rates[re_road]:.1f}x the rows per "
                           f"second, {cpu_rates[quilbay_road] / cpu_rates[re_road]:.1f}x the rows per CPU second")
        # What Spark costs by itself bounds the ratio of whole jobs; the redaction alone compares
        # the CPU time each road spends beyond its identity road.
        quilbay_work = cpu[quilbay_road] - cpu[identity_same_kind]
        re_work = cpu[re_road] - cpu[identity_plain]
        if quilbay_work > 0 and re_work > 0:
            table.notes.append(f"CPU seconds beyond the identity road: quilbay.spark {quilbay_work:.1f}, plain re UDF "
                               f"{re_work:.1f}, {re_work / quilbay_work:.1f}x")
        print(f"Python {platform.python_version()}, {platform.machine()}, median of {args.repeats} runs\n")
        print_table(table)
    finally:
        spark.stop()


if __name__ == "__main__":
    main()
