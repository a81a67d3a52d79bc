"""Builds vek._vek from the module's own sources, with the flags the CMake
build gives them (cmake/VekModule.cmake): the module's formulas are
evaluated one IEEE operation at a time (-O3 -ffp-contract=off), Eigen runs
single-threaded and without assertions.

The source lists are read from the CMake files, so the two builds cannot
drift apart. Environment:
  VEK_ARCH        auto (default: -mavx2 -mfma when this machine has both),
                  avx2, native or baseline, as the CMake option
  VEK_PORTABLE=1  baseline whatever VEK_ARCH says: for another machine
  EIGEN3_INCLUDE_DIR  Eigen's headers (default /usr/include/eigen3)
  NLOHMANN_JSON_INCLUDE_DIR  the folder holding nlohmann/json.hpp (default
                  /usr/include)
  VEK_BUILD_JOBS  parallel compile jobs (default 4)
  VEK_LAPACK=0    the Gram route without LAPACK (Eigen's BDCSVD), as
                  -DVEK_LAPACK=OFF; by default it links Debian's LAPACK and
                  BLAS (liblapack-dev) when they are found
"""
import os
import platform
import re
import sys
from pathlib import Path


def require_build_tools():
    """Stops with the fix when this interpreter lacks what the build needs,
    rather than with a bare ModuleNotFoundError from the imports below."""
    missing = []
    for name in ("numpy", "pybind11"):
        try:
            __import__(name)
        except ImportError:
            missing.append(name)
    if missing:
        sys.exit("vek needs numpy and pybind11 to build, and %s cannot import %s: "
                 "sudo apt-get install python3-numpy python3-pybind11 "
                 "(or pip install numpy pybind11), then install vek again "
                 "(pip install --no-build-isolation ./python)."
                 % (sys.executable, " or ".join(missing)))


require_build_tools()

from pybind11.setup_helpers import ParallelCompile, Pybind11Extension, build_ext  # noqa: E402
from setuptools import setup  # noqa: E402

HERE = Path(__file__).resolve().parent
ROOT = HERE.parent


def cmake_list(path, pattern, folder):
    """The files of one source list in a CMake file, as absolute paths;
    folder is CMake's current source folder there."""
    text = (ROOT / path).read_text()
    match = re.search(pattern, text, re.S)
    if match is None:
        sys.exit("setup.py: cannot find the source list in %s" % path)
    files = []
    for token in match.group(1).split():
        token = token.replace("${CMAKE_CURRENT_SOURCE_DIR}", str(folder))
        token = token.replace("${VEK_ROOT_DIR}", str(ROOT))
        token = token.replace("${PROJECT_SOURCE_DIR}", str(ROOT))
        files.append(str(folder / token) if not os.path.isabs(token) else token)
    return files


def module_sources():
    return cmake_list("cmake/VekModule.cmake", r"set\(VEK_MODULE_SOURCES\s+(.*?)\)", ROOT)


def workflow_sources(folder):
    """A workflow library's sources, from its folder's CMakeLists.txt."""
    return cmake_list("workflow/" + folder + "/CMakeLists.txt",
                      r"vek_add_workflow_library\(\s*\S+\s+SOURCES\s+(.*?)(?:DEPENDS|\))",
                      ROOT / "workflow" / folder)


def arch_flags():
    arch = os.environ.get("VEK_ARCH", "auto")
    if os.environ.get("VEK_PORTABLE", "0") not in ("", "0", "OFF", "off") or arch == "baseline":
        return []
    if arch == "native":
        return ["-march=native"]
    if arch == "avx2":
        return ["-mavx2", "-mfma"]
    if arch != "auto":
        sys.exit("setup.py: VEK_ARCH must be auto, avx2, native or baseline, not %r" % arch)
    if platform.machine() not in ("x86_64", "AMD64"):
        return []
    try:
        flags = Path("/proc/cpuinfo").read_text().split("\nflags", 2)[1].split("\n", 1)[0].split()
    except (OSError, IndexError):
        return []
    return ["-mavx2", "-mfma"] if "avx2" in flags and "fma" in flags else []


def header_folder(variable, default, header, library, package):
    """The folder of a library's headers: the environment's, or Debian's."""
    folder = os.environ.get(variable, default)
    if not (Path(folder) / header).exists():
        sys.exit("setup.py: %s's headers not found in %s (install %s, or set %s)"
                 % (library, folder, package, variable))
    return folder


def eigen_include():
    return header_folder("EIGEN3_INCLUDE_DIR", "/usr/include/eigen3", "Eigen/Core", "Eigen",
                         "libeigen3-dev")


def json_include():
    return header_folder("NLOHMANN_JSON_INCLUDE_DIR", "/usr/include", "nlohmann/json.hpp",
                         "nlohmann-json", "nlohmann-json3-dev")


# The libraries the CMake build links into the extension (python/CMakeLists.txt).
WORKFLOW_FOLDERS = ["common", "options", "rating_files", "scores", "detectors", "metrics", "attacks", "detection", "sweeps",
                    "calibration", "synthetic", "reports", "records", "results", "runs"]

sources = module_sources() + [str(ROOT / "hosts" / "embedded" / "embedded_host.cpp")]
for folder in WORKFLOW_FOLDERS:
    sources += workflow_sources(folder)
sources += [str(HERE / "src" / name)
            for name in ("vek_extension.cpp", "python_console.cpp", "workflow_bindings.cpp",
                         "calibration_bindings.cpp", "detection_bindings.cpp", "sweep_bindings.cpp",
                         "cluster_bindings.cpp")]

def lapack():
    """The Gram route's LAPACK, as the CMake build finds it: the macros and
    libraries when liblapack and libblas can be linked, else none."""
    from ctypes.util import find_library
    if os.environ.get("VEK_LAPACK", "1") == "0" or platform.system() == "Windows":
        return [], []
    if find_library("lapack") is None or find_library("blas") is None:
        return [], []
    return [("VEK_HAVE_LAPACK", None)], ["lapack", "blas"]


lapack_macros, lapack_libraries = lapack()


def cairo():
    """The reports library draws its charts with cairo: its include folders
    and libraries from pkg-config, or a stop that names the package."""
    import shutil
    import subprocess
    fix = ("vek needs cairo to build its charts: sudo apt-get install libcairo2-dev libfontconfig-dev pkg-config, "
           "then install vek again")
    if shutil.which("pkg-config") is None:
        sys.exit(fix + " (pkg-config is missing)")
    try:
        cflags = subprocess.run(["pkg-config", "--cflags-only-I", "cairo", "fontconfig"], check=True,
                                capture_output=True, text=True).stdout.split()
        libs = subprocess.run(["pkg-config", "--libs-only-l", "cairo", "fontconfig"], check=True,
                              capture_output=True, text=True).stdout.split()
    except subprocess.CalledProcessError:
        sys.exit(fix + " (pkg-config does not know cairo)")
    return [flag[2:] for flag in cflags], [flag[2:] for flag in libs]


cairo_includes, cairo_libraries = cairo()

extension = Pybind11Extension(
    "vek._vek",
    # setuptools takes only paths relative to this folder.
    sources=[os.path.relpath(path, HERE) for path in sources],
    include_dirs=[str(ROOT), str(ROOT / "hosts" / "standalone" / "include"), str(HERE / "src"),
                  eigen_include(), json_include()] + cairo_includes,
    define_macros=[("EIGEN_DONT_PARALLELIZE", None), ("NDEBUG", None)] + lapack_macros,
    libraries=lapack_libraries + cairo_libraries,
    extra_compile_args=["-O3", "-ffp-contract=off"] + arch_flags(),
    cxx_std=17,
)

def version():
    """The tools' release, from the one place it is written (the package
    reads the same from the extension), so that no import of vek is needed
    before it is built."""
    text = (ROOT / "workflow" / "records" / "version.cpp").read_text()
    match = re.search(r'vekVersion\(\)\s*\{\s*return\s*"([^"]+)"', text)
    if match is None:
        sys.exit("setup.py: cannot find the version in workflow/records/version.cpp")
    return match.group(1)


ParallelCompile("VEK_BUILD_JOBS", default=4).install()
setup(version=version(), ext_modules=[extension], cmdclass={"build_ext": build_ext})
