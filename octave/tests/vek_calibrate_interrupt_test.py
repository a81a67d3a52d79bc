#!/usr/bin/env python3
"""Ctrl-C during vek_calibrate returns control to Octave.

An interactive octave-cli gets a calibration whose jobs would run for
hours, and SIGINT once its start line appears. The jobs run on threads of
their own while Octave's thread waits and looks for interrupts, so the
call must end soon, as an interrupt (no output assigned), without killing
the process, and the session must carry on with another calibration.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import threading

SETUP = (r"addpath('{build}'); randn('state', 3); rand('state', 3); "
         r"r = min(max(round(3 + randn(100, 3) * randn(3, 50)), 1), 5); "
         r"r(rand(100, 50) > 0.15) = 0;")
# Taus from 3/16 up: far smaller ones diverge after some thousand iterations.
LONG_CALL = ("tau = vek_calibrate(r, 'models', 'random', 'seeds', 1, "
             "'params', [3 0 0 0], 'iterations', 1e9, 'jobs', 2);")
AFTER = (r"printf('OUTPUT_ASSIGNED %d\n', exist('tau')); "
         r"t = vek_calibrate(r, 'models', 'random', 'seeds', 1, 'params', [0 0 0 5], "
         r"'verbose', false); printf('SMALL_CALL_OK %d\n', isscalar(t) && t > 0);")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", default="octave-cli")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    child = subprocess.Popen([args.octave, "-q", "-f", "--no-history", "--interactive"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
    child.stdin.write(SETUP.format(build=args.build_dir) + "\n" + LONG_CALL + "\n")
    child.stdin.flush()
    timer = threading.Timer(args.timeout, child.kill)
    timer.start()
    output = []
    interrupted = False
    for line in child.stdout:
        output.append(line)
        if not interrupted and "vek_calibrate: probes of" in line:
            child.send_signal(signal.SIGINT)
            interrupted = True
            child.stdin.write(AFTER + "\nexit(0)\n")
            child.stdin.flush()
    child.wait()
    fired = not timer.is_alive()
    timer.cancel()

    text = "".join(output)
    print("=== session (exit status %d) ===\n%s" % (child.returncode, text))
    failures = []
    if fired:
        failures.append("timed out: the interrupt did not stop the jobs")
    if not interrupted:
        failures.append("the calibration's start line never appeared")
    if child.returncode != 0:
        failures.append("exit status %d, expected 0" % child.returncode)
    if re.search(r"terminate called|Aborted|Segmentation|core dumped|panic", text):
        failures.append("the process crashed")
    values = dict(re.findall(r"\b(OUTPUT_ASSIGNED|SMALL_CALL_OK) (\d+)", text))
    if values.get("OUTPUT_ASSIGNED") != "0":
        failures.append("the interrupted call assigned its output")
    if values.get("SMALL_CALL_OK") != "1":
        failures.append("no working calibration after the interrupt")
    if failures:
        sys.exit("\n".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
