"""vek.detect against VEK.mex in Octave on the same inputs: outputs to 1e-9,
console text equal, the same error messages. Needs VEK_MEX_DIR (the build
folder holding VEK.mex), which the CMake build sets."""
import os
import shutil
import subprocess

import numpy as np
import pytest

import vek
from conftest import run_captured, synthetic_ratings

MEX_DIR = os.environ.get("VEK_MEX_DIR", "")
OCTAVE = os.environ.get("VEK_OCTAVE_CLI") or shutil.which("octave-cli")

pytestmark = pytest.mark.skipif(
    not (MEX_DIR and os.path.exists(os.path.join(MEX_DIR, "VEK.mex")) and OCTAVE),
    reason="VEK_MEX_DIR with VEK.mex and octave-cli are needed")


def _case(name, ratings, location=None, params=None, fast=False, mex_params=None,
          python_ratings=None):
    """mex_params: what the Octave call is given, when not params itself."""
    return dict(name=name, ratings=ratings, location=location, params=params, fast=fast,
                mex_params=params if mex_params is None else mex_params,
                python_ratings=ratings if python_ratings is None else python_ratings)


def _cases():
    small, small_truth = synthetic_ratings(40, 32, seed=31, attackers=4)
    medium, medium_truth = synthetic_ratings(300, 25, seed=32, attackers=6)  # 306 rows
    nan = small.copy()
    nan[4, 7] = np.nan
    return [
        _case("small defaults", small),
        _case("small with locations", small, small_truth),
        _case("some params given", small, small_truth, [0.5, 0, 20, 7]),
        _case("medium class defaults", medium, medium_truth),
        _case("one row", small[:1]),
        _case("one column", small[:, :1], small_truth[:, :1], [0, 0, 0, 5]),
        _case("no iteration for 2^31", small, None, [0, 0, 0, 2.0**31]),
        _case("empty", np.zeros((0, 4))),
        _case("more than four params", small, None, [0.3, 0.02, 5, 3, 0, 7]),
        _case("fast with defaults", small, small_truth, None, True, [0, 0, 0, 0, 1]),
        _case("fast with params", small, None, [0.4, 0.01, 10, 6], True, [0.4, 0.01, 10, 6, 1]),
        _case("integers in C order", small, small_truth,
              python_ratings=np.ascontiguousarray(small.astype(np.int16))),
        _case("NaN", nan),
        _case("too few params", small, None, [1, 2, 3]),
        _case("diverged", small, None, [np.inf, 0, 0, 3]),
    ]


def _octave_matrix(path, array):
    # Column-major float64, read back with fread.
    np.asarray(array, dtype=np.float64).T.tofile(path)
    return "fread_matrix('%s', %d, %d)" % (path, array.shape[0], array.shape[1])


SCRIPT_HEAD = r"""
1;
function a = fread_matrix(path, m, n)
  fid = fopen(path, 'r'); a = fread(fid, [m n], 'double'); fclose(fid);
  a = reshape(a, m, n);
end
function write_result(prefix, console, err, X, S, E)
  fid = fopen([prefix '.console'], 'w'); fwrite(fid, console, 'char'); fclose(fid);
  fid = fopen([prefix '.error'], 'w');
  if ~isempty(err), fprintf(fid, '%s\n%s', err.identifier, err.message); end
  fclose(fid);
  fid = fopen([prefix '.out'], 'w'); fwrite(fid, [X(:); S(:); E(:)], 'double'); fclose(fid);
end
"""


@pytest.fixture(scope="module")
def mex_results(tmp_path_factory):
    folder = tmp_path_factory.mktemp("mex")
    lines = [SCRIPT_HEAD, "addpath('%s');" % MEX_DIR]
    for k, case in enumerate(_cases()):
        prefix = str(folder / ("case%d" % k))
        R = _octave_matrix(prefix + ".R", case["ratings"])
        L = "[]" if case["location"] is None else _octave_matrix(prefix + ".L", case["location"])
        P = "[]" if case["mex_params"] is None else "[%s]" % " ".join(
            "%.17g" % v if np.isfinite(v) else ("Inf" if v > 0 else "-Inf")
            for v in case["mex_params"])
        lines.append("R = %s; L = %s; P = %s; X = []; S = []; E = []; err = [];" % (R, L, P))
        lines.append("console = evalc('try, [X, S, E] = VEK(R, L, P); catch err, end');")
        lines.append("write_result('%s', console, err, X, S, E);" % prefix)
    script = folder / "run.m"
    script.write_text("\n".join(lines) + "\n")
    done = subprocess.run([OCTAVE, "-q", "-f", "--no-history", str(script)], capture_output=True,
                          text=True, timeout=600,
                          env=dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1"))
    assert done.returncode == 0, done.stdout + done.stderr
    results = {}
    for k, case in enumerate(_cases()):
        prefix = folder / ("case%d" % k)
        error = (prefix.with_suffix(".error")).read_text()
        outputs = np.fromfile(prefix.with_suffix(".out"), dtype=np.float64)
        results[case["name"]] = dict(console=prefix.with_suffix(".console").read_text(),
                                     error=error.split("\n", 1) if error else None,
                                     outputs=outputs)
    return results


@pytest.mark.parametrize("case", _cases(), ids=lambda case: case["name"])
def test_same_as_mex(case, mex_results):
    mex = mex_results[case["name"]]
    if mex["error"] is not None:
        identifier, message = mex["error"]
        with pytest.raises(ValueError) as raised:
            vek.detect(case["python_ratings"], case["location"], case["params"],
                       fast=case["fast"], verbose=False)
        assert raised.value.identifier == identifier
        # Octave puts the function's name before the module's message;
        # Python adds the 0-based position after it.
        assert message.startswith("VEK: ")
        assert str(raised.value).startswith(message[len("VEK: "):].rstrip())
        return
    X, S, E, console = run_captured(case["python_ratings"], case["location"], case["params"],
                                    fast=case["fast"])
    assert console == mex["console"]
    m, n = case["ratings"].shape
    expected = mex["outputs"].reshape(3, n, m).transpose(0, 2, 1)
    for got, want in zip((X, S, E), expected):
        np.testing.assert_allclose(got, want, rtol=0, atol=1e-9)
