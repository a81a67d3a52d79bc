"""The keywords Python shares with the vek command: their defaults and
older names are those of the option table (workflow/options/), which the
command line, Octave and docs/options.md read as well."""
import inspect

import pytest

import vek
from vek import _options


def _signature_defaults(function):
    return {name: p.default for name, p in inspect.signature(function).parameters.items()
            if p.default is not inspect.Parameter.empty}


# Each entry point beside the command it mirrors.
ENTRIES = [(vek.Detector.__init__, "detect"), (vek.calibrate, "calibrate"),
           (vek.inject, "inject"), (vek.sweep, "sweep"), (vek.synth, "synth")]


@pytest.mark.parametrize("function, command", ENTRIES, ids=[c for _, c in ENTRIES])
def test_defaults_are_the_tables(function, command):
    compared = 0
    for keyword, value in _signature_defaults(function).items():
        try:
            entry = _options.declaration(keyword, command)
        except KeyError:
            continue  # a keyword of Python alone (user_ids, client, ...)
        if entry["python"] != keyword or not entry["python_default"]:
            continue
        assert value == _options.default(keyword, command), (command, keyword)
        compared += 1
    assert compared > 0


@pytest.mark.parametrize("function, command", [(vek.calibrate, "calibrate"),
                                               (vek.inject, "inject"), (vek.sweep, "sweep")])
def test_older_keywords_are_the_tables(function, command):
    aliases = function.aliases
    for older, keyword in _options.older_names(command).items():
        assert aliases.get(older) == keyword, (command, older)


def test_ranges_come_from_the_table():
    # probe_size's (0, 1] and n_jobs's [1, 1000000], as vek calibrate refuses them.
    assert _options.range_text("probe_size", "calibrate") == "(0, 1]"
    with pytest.raises(ValueError, match=r"probe_size must be in \(0, 1\], but it is 1\.5"):
        vek.calibrate([[1.0, 2.0], [3.0, 4.0]], probe_size=1.5)
    with pytest.raises(ValueError, match=r"n_jobs must be in \[1, 1000000\]"):
        vek.calibrate([[1.0, 2.0], [3.0, 4.0]], n_jobs=0)
    with pytest.raises(ValueError, match=r"contamination must be 'auto' or a share in \(0, 0.5\]"):
        vek.Detector(contamination=0.7).fit([[1.0, 2.0], [3.0, 4.0]])


def test_the_detectors_documented_defaults_are_its_signatures():
    # numpydoc's "name : type, default=VALUE" lines, held to the signature
    # (which the test above holds to the option table).
    import ast
    import re
    defaults = _signature_defaults(vek.Detector.__init__)
    documented = re.findall(r"^    (\w+) : .*, default=(.+)$", vek.Detector.__doc__, re.M)
    assert len(documented) >= 10
    for name, text in documented:
        assert ast.literal_eval(text) == defaults[name], name
