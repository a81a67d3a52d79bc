#!/usr/bin/env python3
"""A VEK call whose working matrices do not fit fails with VEK:outOfMemory and
leaves the Octave session usable.

A first child Octave measures its peak address space for a call that creates
all host arrays but runs no iteration, and for one that also runs the SVD. A
second child runs under `ulimit -v` half-way between the two: the input and
the host arrays fit, Eigen's working matrices of the low-rank step do not.
"""
import argparse
import os
import subprocess
import sys

PROBE = r"""
addpath('{build}');
function v = vm(field)
  t = regexp(fileread('/proc/self/status'), [field ':\s*(\d+)'], 'tokens', 'once');
  v = str2double(t{{1}});
end
r = zeros({m}, {n}); r(1:3:end) = 4; r(2:7:end) = 1; r(3:11:end) = 5;
evalc('[a, b, c] = VEK([5 1; 2 3], [], [0 0 0 1]);');
{body}
"""

MEASURE = r"""
evalc('[X, S, E] = VEK(r, [], [0 0 0 0.5]);'); clear X S E
printf('PEAK_NO_ITERATION %d\n', vm('VmPeak'));
evalc('[X, S, E] = VEK(r, [], [0 0 0 1]);'); clear X S E
printf('PEAK_ONE_ITERATION %d\n', vm('VmPeak'));
"""

LIMITED = r"""
evalc('[X, S, E] = VEK(r, [], [0 0 0 0.5]);'); clear X S E
printf('NO_ITERATION_OK\n');
printf('SIZE_BEFORE %d\n', vm('VmSize'));
err = [];
try
  evalc('[X, S, E] = VEK(r, [], [0 0 0 1]);');
catch err
end
if isempty(err)
  printf('NO_ERROR\n');
else
  printf('ERROR_ID %s\nERROR_MESSAGE %s\n', err.identifier, err.message);
end
printf('SIZE_AFTER %d\n', vm('VmSize'));
[X, S, E] = VEK([5 1 0; 2 0 4], [], [0 0 0 2]);
assert(isequal(size(X), [2 3]));
printf('SMALL_CALL_OK\n');
"""


def run(octave, script, limit_kb=None):
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    command = [octave, "-q", "-f", "--no-history", "--eval", script]
    if limit_kb is not None:
        command = ["sh", "-c", 'ulimit -v %d && exec "$0" "$@"' % limit_kb] + command
    done = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
    values = {}
    for line in done.stdout.splitlines():
        key, _, value = line.partition(" ")
        values[key] = value
    return done, values


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", default="octave-cli")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rows", type=int, default=1500)
    parser.add_argument("--columns", type=int, default=1500)
    args = parser.parse_args()

    def script(body):
        return PROBE.format(build=args.build_dir, m=args.rows, n=args.columns, body=body)

    done, values = run(args.octave, script(MEASURE))
    if done.returncode != 0 or "PEAK_ONE_ITERATION" not in values:
        sys.exit("measuring run failed (%d):\n%s\n%s" % (done.returncode, done.stdout, done.stderr))
    low = int(values["PEAK_NO_ITERATION"])
    high = int(values["PEAK_ONE_ITERATION"])
    print("peak without iterations %d kB, with one iteration %d kB" % (low, high))
    matrix_kb = args.rows * args.columns * 8 // 1024
    if high - low < 2 * matrix_kb:
        sys.exit("the SVD step needs only %d kB more; no limit separates the two" % (high - low))
    limit = (low + high) // 2

    done, values = run(args.octave, script(LIMITED), limit)
    print("under ulimit -v %d:\n%s%s" % (limit, done.stdout, done.stderr))
    failures = []
    if done.returncode != 0:
        failures.append("octave exited with %d" % done.returncode)
    if "NO_ITERATION_OK" not in values:
        failures.append("the input and the host arrays did not fit under the limit")
    if values.get("ERROR_ID") != "VEK:outOfMemory":
        failures.append("expected VEK:outOfMemory, got %r" % values.get("ERROR_ID"))
    elif not values.get("ERROR_MESSAGE", "").startswith("VEK: "):
        failures.append("message %r" % values.get("ERROR_MESSAGE"))
    if "SMALL_CALL_OK" not in values:
        failures.append("the session was not usable after the error")
    if "SIZE_AFTER" in values and int(values["SIZE_AFTER"]) - int(values["SIZE_BEFORE"]) > matrix_kb:
        failures.append("address space grew by %d kB after the failed call"
                        % (int(values["SIZE_AFTER"]) - int(values["SIZE_BEFORE"])))
    if failures:
        sys.exit("; ".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
