"""Where pickled quilbay_core records come back to life.

The record classes are named "builtins.<class>", where pickle cannot find them, so the extension
registers its record pickler with copyreg and every record pickles as a call of `rebuild` below,
which pickle can find by name. `rebuild` hands the stored values back to that pickler.
"""

from __future__ import annotations

import copyreg
from typing import Any

import quilbay_core


def rebuild(class_name: str, values: tuple[Any, ...]) -> object:
    """The record of class `class_name` holding `values` (its pickled attributes)."""
    pickler = copyreg.dispatch_table[quilbay_core.TextRange]
    return pickler.rebuild(class_name, values)  # type: ignore[attr-defined]
