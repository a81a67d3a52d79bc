"""The option table the `vek` command reads its options from
(workflow/options/), for the keywords Python shares with it: their
defaults, ranges and older names come from one declaration each."""
import ast as _ast

from . import _vek

_TABLE = _vek.option_table()


def declaration(keyword, command):
    """The declaration of a Python keyword (or an older one) on a command
    ("detect", "calibrate", ...); KeyError when the command has none."""
    for entry in _TABLE:
        if command in entry["commands"] and (keyword == entry["python"]
                                             or keyword in entry["python_aliases"]):
            return entry
    raise KeyError("the option table has no %s for %s" % (keyword, command))


def default(keyword, command):
    """The keyword's Python default, as the table writes it."""
    return _ast.literal_eval(declaration(keyword, command)["python_default"])


def older_names(command):
    """{older keyword: keyword} of a command's options."""
    return {alias: entry["python"] for entry in _TABLE if command in entry["commands"]
            for alias in entry["python_aliases"]}


def in_range(value, keyword, command):
    """True when a number lies in the declared range of the keyword."""
    entry = declaration(keyword, command)
    low, high = entry["low"], entry["high"]
    if value != value:  # NaN lies in no range
        return False
    if low is not None and (value <= low if entry["low_open"] else value < low):
        return False
    if high is not None and (value >= high if entry["high_open"] else value > high):
        return False
    return True


def range_text(keyword, command):
    """"(0, 1]", "[1, 1000000]": the range as the messages write it."""
    return declaration(keyword, command)["range"]


def whole_range(keyword, command):
    """(low, high) of a whole-number keyword, as ints."""
    entry = declaration(keyword, command)
    return int(entry["low"]), int(entry["high"])
