#!/usr/bin/env python3
"""What a user does: make a venv with /usr/bin/python3 -m venv
--system-site-packages, `pip install --no-build-isolation .` the package
offline (no package index), then import it and run one detection.

Works on a copy of the source tree in a temporary folder, so that the
build's leftovers (build/, vek.egg-info) never land in the checkout. Not a
pytest file: it compiles the module, which takes a minute or two.
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

CHECK = r"""
import sys
import numpy as np
import vek
X, S, E = vek.detect(np.array([[5, 0, 3], [4, 1, 0], [0, 2, 5.0]]), None, [0, 0, 0, 2],
                     verbose=False)
assert X.shape == (3, 3), X.shape
assert vek.__file__.startswith(sys.prefix), (vek.__file__, sys.prefix)
import importlib.resources as resources
assert resources.files("vek").joinpath("__init__.pyi").is_file()
assert resources.files("vek").joinpath("py.typed").is_file()
print("vek", vek.__version__, "from", vek.__file__)
"""


def ignore_build_folders(folder, names):
    # Build folders of the checkout and anything a build left in python/.
    return [n for n in names if n.startswith("build") or n in (".git", "__pycache__")
            or n.endswith(".egg-info")]


def run(command, **kwargs):
    print("+", " ".join(command), flush=True)
    subprocess.run(command, check=True, **kwargs)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--python", default="/usr/bin/python3")
    parser.add_argument("--source-dir", required=True, help="the repository's root")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="vek-venv-") as temp:
        source = os.path.join(temp, "source")
        shutil.copytree(args.source_dir, source, ignore=ignore_build_folders, symlinks=True)
        venv = os.path.join(temp, "venv")
        run([args.python, "-m", "venv", "--system-site-packages", venv])
        python = os.path.join(venv, "bin", "python")
        env = dict(os.environ)
        env.pop("PYTHONPATH", None)  # the build tree's package must not be the one imported
        env["PIP_NO_INDEX"] = "1"    # offline: everything comes from Debian's packages
        env["PIP_DISABLE_PIP_VERSION_CHECK"] = "1"
        run([python, "-m", "pip", "install", "--no-build-isolation", "."],
            cwd=os.path.join(source, "python"), env=env)
        # From another folder, so the source tree's vek/ is not on sys.path.
        run([python, "-c", CHECK], cwd=temp, env=env)
    print("venv install: ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
