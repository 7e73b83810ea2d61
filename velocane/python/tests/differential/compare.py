"""The comparer: one answer of pandas against one of `execute`.

`outcome(call)` runs a call and keeps what it gave or raised; `difference(theirs, ours)` says
how two outcomes differ, or None. Frames and series are compared on values (floats to 1e-9
relative, the sign of zero, NaN equal to NaN), dtypes, index, column order and labels, and the
Python types held by object columns (a missing value by its marker: None, NaN, NaT or NA);
scalars on value and type; NumPy arrays on dtype and
values. Where pandas raises, ours must raise the same class (or the builtin class pandas'
derives from) with pandas' message or its stable start. Any error of ours that carries an
internal word is a difference, whatever pandas did.
"""
import math
import warnings
from dataclasses import dataclass

import numpy as np
import pandas as pd
import pandas.testing as pdt

# Texts of Arrow, C++ and the kernel library that must never reach a user.
INTERNAL_WORDS = ("No function registered", "makeArray", "AppendScalar", "Function '", "zuna::", "arrow::",
                  "kernel matching input types", "Unexpected error", "ArrowInvalid", "ArrowNotImplemented",
                  "ArrowTypeError", "InternalError", "Unsupported cast from", "using function cast_", "Traceback",
                  "zunabe", "std::", "Buffer has wrong number of dimensions", "pybind11", "PYBIND11",
                  "Unable to convert call argument", "__dummy_column_name__")
RTOL = 1e-9
# The kinds of missing values an object column holds (`_kind`).
MARKERS = {"None", "NaN", "NaTType", "NAType"}


@dataclass
class Outcome:
    value: object = None
    error: BaseException = None

    def __str__(self):
        if self.error is not None:
            return f"{type(self.error).__name__}: {message(self.error)}"
        return short(self.value)


def outcome(call):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return Outcome(value=call())
    except Exception as error:  # noqa: BLE001 - every error is an answer to compare
        return Outcome(error=error)


def message(error):
    """The text of an error; a KeyError's argument as it was given, not its repr."""
    if isinstance(error, KeyError) and len(error.args) == 1:
        return str(error.args[0])
    return str(error)


def internal_word(error):
    text = f"{type(error).__name__}: {message(error)}"
    return next((w for w in INTERNAL_WORDS if w in text), None)


def short(value, limit=300):
    text = repr(value)
    return text if len(text) <= limit else text[:limit] + "..."


def builtin_class(error_type):
    """The nearest builtin exception class of `error_type` (pandas' own errors derive from one)."""
    for base in error_type.__mro__:
        if base.__module__ == "builtins":
            return base
    return Exception


def same_class(theirs, ours):
    mine = type(ours).__name__
    if mine == type(theirs).__name__:
        return True
    base = builtin_class(type(theirs))
    return base not in (Exception, BaseException) and mine == base.__name__


def same_message(theirs, ours):
    want, got = message(theirs).strip(), message(ours).strip()
    if not want or want == got:
        return True
    first = want.splitlines()[0]
    # pandas often adds where it found a value; a message of ours may add the same.
    return (len(got) >= 8 and want.startswith(got)) or got.startswith(first) or first in got


def difference(theirs, ours, error_text=None):
    """How `ours` differs from pandas' `theirs` (two Outcomes), or None. `error_text`, where
    given, is a regular expression that our message must match in place of pandas' text."""
    import re

    if ours.error is not None:
        word = internal_word(ours.error)
        if word is not None:
            return f"internal text {word!r} in {ours}"
    if theirs.error is not None and ours.error is not None:
        if not same_class(theirs.error, ours.error):
            return f"raises {type(ours.error).__name__}, pandas {type(theirs.error).__name__}: {ours} | pandas: {theirs}"
        if error_text is not None:
            return None if re.search(error_text, message(ours.error)) else f"message {ours} | wanted /{error_text}/"
        if not same_message(theirs.error, ours.error):
            return f"message: {ours} | pandas: {theirs}"
        return None
    if theirs.error is not None:
        return f"answers where pandas raises {theirs} | ours: {ours}"
    if ours.error is not None:
        return f"raises where pandas answers: {ours} | pandas: {theirs}"
    return value_difference(theirs.value, ours.value)


def value_difference(want, got):
    try:
        if isinstance(want, pd.Series):
            if isinstance(got, pd.DataFrame) and got.shape[1] == 1:
                got = got.iloc[:, 0].rename(got.columns[0])
            if not isinstance(got, pd.Series):
                return f"pandas gives a Series, ours {short(got)}"
            want_frame, got_frame = want.to_frame(name="__series__"), got.to_frame(name="__series__")
            if want.name != got.name and not (_missing(want.name) and _missing(got.name)):
                return f"series name {got.name!r}, pandas {want.name!r}"
            return frame_difference(want_frame, got_frame)
        if isinstance(want, pd.DataFrame):
            if not isinstance(got, pd.DataFrame):
                return f"pandas gives a DataFrame, ours {short(got)}"
            return frame_difference(want, got)
        if isinstance(want, np.ndarray):
            if not isinstance(got, np.ndarray):
                return f"pandas gives an array, ours {short(got)}"
            if want.dtype != got.dtype:
                return f"array dtype {got.dtype}, pandas {want.dtype}"
            if want.shape != got.shape or not all(_same_scalar(a, b) for a, b in zip(want.ravel(), got.ravel())):
                return f"array {short(got)}, pandas {short(want)}"
            return None
        if isinstance(want, pd.api.extensions.ExtensionArray) or isinstance(want, pd.Index):
            got_values = got
            if type(got_values) is not type(want):
                return f"{type(got).__name__} {short(got)}, pandas {type(want).__name__} {short(want)}"
            pdt.assert_extension_array_equal(want, got) if not isinstance(want, pd.Index) else \
                pdt.assert_index_equal(want, got)
            return None
        return scalar_difference(want, got)
    except AssertionError as error:
        return " ".join(str(error).split())[:600]


def _missing_labels_as_nan(frame):
    """`frame` with the missing labels of an object index as NaN: the missing marker of labels,
    like that of object values, is not compared (pandas itself gives None or NaN by the path)."""
    index = frame.index
    if isinstance(index, pd.MultiIndex) or index.dtype != object or not index.hasnans:
        return frame
    labels = pd.Index([np.nan if _missing(v) else v for v in index], dtype=object, name=index.name)
    return frame.set_axis(labels, axis=0)


def frame_difference(want, got):
    want, got = _missing_labels_as_nan(want), _missing_labels_as_nan(got)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            # The labels of the columns travel as a list of scalars: the type of the Index that holds
            # them (RangeIndex, object or int64) is the Python layer's choice, their values are not.
            pdt.assert_frame_equal(got, want, check_exact=False, rtol=RTOL, atol=0.0, check_column_type=False)
    except AssertionError as error:
        text = " ".join(str(error).split()).replace('(column name="__series__") ', "")
        raise AssertionError(text.replace("[left]:", "ours:").replace("[right]:", "pandas:")) from None
    for label_position in range(want.shape[1]):
        a, b = want.iloc[:, label_position], got.iloc[:, label_position]
        if a.dtype == object:
            kinds = [_kind(v) for v in a], [_kind(v) for v in b]
            if len(set(kinds[0]) & MARKERS) > 1:
                # pandas marks the missing values a path makes apart from those a column keeps;
                # a column of ours holds one marker, so such a column is compared on missing
                # values, not on their markers.
                kinds = tuple([k if k not in MARKERS else "missing" for k in side] for side in kinds)
            if kinds[0] != kinds[1]:
                return f"column {want.columns[label_position]!r} holds {kinds[1]}, pandas {kinds[0]}"
        elif a.dtype.kind == "f":
            # As float64 with NaN for a missing value: nullable floats too.
            want_values, got_values = (x.to_numpy(dtype="float64", na_value=np.nan) for x in (a, b))
            signs = np.signbit(want_values) != np.signbit(got_values)
            zero = want_values == 0
            if (signs & zero).any():
                return f"column {want.columns[label_position]!r}: the sign of a zero differs: {short(list(b))}"
    return None


def scalar_difference(want, got):
    if _missing(want) and _missing(got):
        if type(want) is not type(got) and not (_float_nan(want) and _float_nan(got)):
            return f"missing scalar {got!r} ({type(got).__name__}), pandas {want!r} ({type(want).__name__})"
        return None
    if not _same_scalar(want, got):
        return f"scalar {got!r}, pandas {want!r}"
    if _scalar_kind(want) != _scalar_kind(got):
        return f"scalar type {type(got).__name__} ({got!r}), pandas {type(want).__name__} ({want!r})"
    if _zone(want) != _zone(got):
        return f"scalar zone {_zone(got)}, pandas {_zone(want)}"
    return None


def _zone(value):
    """A time's zone as a user sees it: equal instants under zone objects of two kinds differ."""
    tz = getattr(value, "tzinfo", None) if isinstance(value, pd.Timestamp) else None
    return None if tz is None else (type(tz).__name__, str(tz))


def _scalar_kind(value):
    """The type that a user sees: NumPy and Python scalars of one kind and width differ."""
    if isinstance(value, np.generic):
        return np.dtype(type(value)).str
    return type(value).__name__


def _missing(value):
    try:
        return value is None or bool(pd.isna(value))
    except (TypeError, ValueError):
        return False


def _float_nan(value):
    return value is None or (isinstance(value, (float, np.floating)) and math.isnan(value))


def _same_scalar(a, b):
    if _missing(a) or _missing(b):
        return _missing(a) and _missing(b)
    try:
        if isinstance(a, (float, np.floating)) or isinstance(b, (float, np.floating)):
            a, b = float(a), float(b)
            if math.isinf(a) or math.isinf(b):
                return a == b
            return a == b or abs(a - b) <= RTOL * max(abs(a), abs(b))
        return bool(a == b)
    except (TypeError, ValueError, OverflowError):
        return False


def _kind(value):
    """The type a user sees in an object column: a missing value by its marker (None, NaN, NaT,
    NA), which pandas keeps through the operations that move values."""
    if value is None:
        return "None"
    if _missing(value):
        return "NaN" if isinstance(value, (float, np.floating)) else type(value).__name__
    if isinstance(value, np.generic):
        value = value.item()
    return type(value).__name__
