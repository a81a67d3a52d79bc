"""One name per option across the vek command and Python (older names kept),
keywords of detect, the version, short reprs, and the build's message
when numpy or pybind11 is missing."""
import inspect
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

import vek

HERE = pathlib.Path(__file__).resolve().parent


@pytest.fixture(scope="module")
def honest():
    return vek.synth(40, 30, density=0.25, seed=2)


@pytest.mark.parametrize("old, new", [
    (dict(filler_size=0.2), dict(filler=0.2)),
    (dict(targets=["5"]), dict(target=["5"])),
    (dict(band=(3, 8)), dict(target_band=(3, 8))),
    (dict(popular_count=2, filler_size=0.1), dict(popular=2, filler=0.1)),
])
def test_inject_takes_the_older_names_as_the_new(honest, old, new):
    model = "bandwagon" if "popular" in new else "average"
    a = vek.inject(honest, model, attack_size=0.1, seed=4, **old)
    b = vek.inject(honest, model, attack_size=0.1, seed=4, **new)
    assert a.lines == b.lines and a.target_ids == b.target_ids


def test_a_name_and_its_older_name_together_are_refused(honest):
    with pytest.raises(TypeError, match=r"inject\(\) takes filler or its older name filler_size"):
        vek.inject(honest, filler=0.1, filler_size=0.2)
    with pytest.raises(TypeError, match="n_jobs or its older name jobs"):
        vek.calibrate(honest, n_jobs=1, jobs=2)


@pytest.mark.parametrize("function", [vek.inject, vek.calibrate, vek.sweep])
def test_every_older_name_leads_to_a_parameter(function):
    parameters = inspect.signature(function).parameters
    for old, new in function.aliases.items():
        assert new in parameters and old not in parameters, (old, new)


def test_the_names_are_the_vek_commands():
    # The options of vek inject, calibrate and sweep as Python spells them.
    inject = set(inspect.signature(vek.inject).parameters)
    assert {"attack_size", "filler", "target", "target_band", "popular", "segment",
            "segment_size", "target_count", "filler_pool", "profile_size", "filler_noise",
            "target_shift", "seed", "layout"} <= inject
    calibrate = set(inspect.signature(vek.calibrate).parameters)
    assert {"models", "intent", "probe_size", "filler", "seeds", "max_jobs", "n_jobs", "target",
            "target_band", "popular", "segment", "segment_size", "score", "fast"} <= calibrate
    sweep = set(inspect.signature(vek.sweep).parameters)
    assert {"models", "intents", "attack_sizes", "fillers", "seeds", "taus", "params",
            "base_seed", "k", "n_jobs", "shard", "out", "layout", "threads", "detectors",
            "fast"} <= sweep


def test_detect_takes_the_hyper_parameters_by_name(honest):
    R = honest.ratings
    by_name = vek.detect(R, tau=0.2, num_iterations=5, verbose=False)
    by_params = vek.detect(R, None, [0.2, 0, 0, 5], verbose=False)
    positional = vek.detect(R, None, [0.2, 0, 0, 5], verbose=False)
    for a, b, c in zip(by_name, by_params, positional):
        np.testing.assert_array_equal(a, b)
        np.testing.assert_array_equal(a, c)
    # A name replaces its element of params and keeps the others.
    replaced = vek.detect(R, params=[0.5, 0, 0, 5], tau=0.2, verbose=False)
    np.testing.assert_array_equal(replaced[1], by_name[1])
    with pytest.raises(TypeError, match="tau must be a number"):
        vek.detect(R, tau="0.2", verbose=False)


def test_calibrate_takes_the_fast_route_unless_told():
    assert inspect.signature(vek.calibrate).parameters["fast"].default is True
    assert inspect.signature(vek.sweep).parameters["fast"].default is True
    assert inspect.signature(vek.detect).parameters["fast"].default is False


def written_version():
    text = (HERE.parents[1] / "workflow" / "records" / "version.cpp").read_text()
    return re.search(r'return\s*"([^"]+)"', text).group(1)


def test_the_version_is_the_cpp_tools():
    assert vek.__version__ == vek._vek.VERSION == written_version()
    binary = os.environ.get("VEK_BIN", "")
    if os.path.isfile(binary):
        shown = subprocess.run([binary, "--version"], capture_output=True, text=True)
        if shown.returncode == 0:
            assert vek.__version__ in shown.stdout


def test_reprs_are_a_line_or_so(honest):
    attacked = vek.inject(honest, "random", attack_size=0.1, filler=0.2, seed=1)
    X, S, _ = vek.detect(attacked.ratings, tau=0.3, verbose=False)
    labels = vek.Labels(attacked.malicious_location, attacked.attackers)
    calibration = vek.calibrate(attacked, models="random", seeds=1, params=[0, 0, 0, 5])
    results = [vek.synth(300, 200, seed=1), attacked, labels,
               vek.user_scores(S, attacked.ratings), vek.residual_scores(X, S, attacked.ratings),
               calibration]
    for result in results:
        text = repr(result)
        assert len(text) < 250 and "\n" not in text, text
        assert text.startswith(type(result).__name__ + "(")
    assert repr(results[0]).startswith("RatingFile(300 users x 200 items, ")
    assert "... 297 more" in repr(results[0])
    assert ("Calibration(tau=%.6g, " % calibration.tau) in repr(calibration)


def test_setup_names_the_fix_when_numpy_or_pybind11_is_missing(tmp_path):
    # -S: without site-packages, where numpy and pybind11 live.
    done = subprocess.run([sys.executable, "-S", str(HERE.parent / "setup.py"), "--version"],
                          capture_output=True, text=True, cwd=tmp_path)
    assert done.returncode != 0
    assert "vek needs numpy and pybind11 to build" in done.stderr
    assert "sudo apt-get install python3-numpy python3-pybind11" in done.stderr
    assert "Traceback" not in done.stderr


def test_calibrate_takes_the_probe_options_of_vek_calibrate(honest):
    quick = dict(models="random", seeds=1, params=[0, 0, 0, 5])
    plain = vek.calibrate(honest, **quick).records[0]["settings"]
    hidden = vek.calibrate(honest, filler_noise=1.5, target_count=2, filler_pool="popular:0.5",
                           **quick).records[0]
    assert "filler_noise" not in plain and "target_count" not in plain
    assert ";target_count=2;filler_pool=popular:0.5;filler_noise=1.5;" in hidden["settings"]
    assert len(hidden["targets"]) == 2
    with pytest.raises(ValueError, match="filler_pool must be"):
        vek.calibrate(honest, filler_pool="sideways", **quick)
