#!/usr/bin/env python3
"""Ctrl-C during a long VEK call returns control to Octave.

SIGINT is sent to a child octave-cli as soon as the first iteration header
appears. Octave turns it into an interrupt at the module's next host call
(the "drawnow;" after the next header), which unwinds through the module:
no further iteration may start, the process must not die of a signal, and
the memory of the call must be released.

  session: `--interactive` with the commands on stdin, as at a terminal; the
           interrupt ends the command, the session carries on with the next
           ones (a small call, then exit(0)).
  script:  a script file; Octave abandons the script on an interrupt (try/catch
           does not catch it) after running its unwind_protect cleanup, and
           exits with status 1.
"""
import argparse
import os
import re
import signal
import subprocess
import sys
import threading

SETUP = (r"addpath('{build}'); "
         r"function v = rss(), t = regexp(fileread('/proc/self/status'), 'VmRSS:\s*(\d+)', "
         r"'tokens', 'once'); v = str2double(t{{1}}); end; "
         r"r = mod((1:{m})' * (1:{n}), 5) + 1; r(mod((1:{m})' + (1:{n}), 3) == 0) = 0; "
         r"evalc('[a, b, c] = VEK([5 1; 2 3], [], [0 0 0 1]);'); clear a b c; "
         r"printf('RSS_BEFORE %d\n', rss());")
LONG_CALL = "[X, S, E] = VEK(r, [], [0 0 0 1000]);"
AFTER = (r"printf('RSS_AFTER %d\n', rss()); printf('OUTPUTS_ASSIGNED %d\n', exist('X')); "
         r"[a, b, c] = VEK([5 1 0; 2 0 4], [], [0 0 0 2]); "
         r"printf('SMALL_CALL_OK %d\n', isequal(size(a), [2 3]));")


def watch(child, text_so_far, send_interrupt, timeout):
    """Reads the child's output, sends SIGINT after the first header, kills
    the child if it outlives the timeout. Returns the output and whether the
    timeout fired."""
    timer = threading.Timer(timeout, child.kill)
    timer.start()
    interrupted = False
    for line in child.stdout:
        text_so_far.append(line)
        if not interrupted and "----------------Iteration 0----------------" in line:
            child.send_signal(signal.SIGINT)
            interrupted = True
            send_interrupt()
    child.wait()
    fired = not timer.is_alive()
    timer.cancel()
    return interrupted, fired


def check(name, output, returncode, interrupted, fired, expected_rc, matrix_kb, failures):
    text = "".join(output)
    print("=== %s (exit status %d) ===\n%s" % (name, returncode, text))
    if fired:
        failures.append("%s: timed out" % name)
    if not interrupted:
        failures.append("%s: no iteration header appeared" % name)
    if returncode < 0:
        failures.append("%s: killed by signal %d" % (name, -returncode))
    elif returncode != expected_rc:
        failures.append("%s: exit status %d, expected %d" % (name, returncode, expected_rc))
    headers = re.findall(r"-{16}Iteration (\d+)-{16}", text)
    # The interrupt arrives after the first header; the module's next host
    # call is the drawnow after the second header.
    if any(int(h) > 1 for h in headers):
        failures.append("%s: iterations went on after the interrupt: %s" % (name, headers[-1]))
    if re.search(r"terminate called|Aborted|Segmentation|core dumped|panic", text):
        failures.append("%s: the process crashed" % name)
    return text


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--octave", default="octave-cli")
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--columns", type=int, default=1500)
    parser.add_argument("--timeout", type=float, default=240)
    args = parser.parse_args()
    env = dict(os.environ, OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1")
    setup = SETUP.format(build=args.build_dir, m=args.rows, n=args.columns)
    matrix_kb = args.rows * args.columns * 8 // 1024
    failures = []

    # Interactive session fed through stdin.
    child = subprocess.Popen([args.octave, "-q", "-f", "--no-history", "--interactive"],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
    child.stdin.write(setup + "\n" + LONG_CALL + "\n")
    child.stdin.flush()

    def after_interrupt():
        child.stdin.write(AFTER + "\nexit(0)\n")
        child.stdin.flush()

    output = []
    interrupted, fired = watch(child, output, after_interrupt, args.timeout)
    text = check("session", output, child.returncode, interrupted, fired, 0, matrix_kb, failures)
    values = dict(re.findall(r"\b(RSS_BEFORE|RSS_AFTER|OUTPUTS_ASSIGNED|SMALL_CALL_OK) (\d+)", text))
    if values.get("SMALL_CALL_OK") != "1":
        failures.append("session: no working call after the interrupt")
    if values.get("OUTPUTS_ASSIGNED") != "0":
        failures.append("session: the interrupted call assigned its outputs")
    if "RSS_BEFORE" in values and "RSS_AFTER" in values:
        growth = int(values["RSS_AFTER"]) - int(values["RSS_BEFORE"])
        # The call holds about ten matrices at its peak, so a leak of its
        # arrays or of Eigen's workspace would leave several behind. glibc
        # keeps up to about two freed blocks of this size in its heap once
        # large blocks have been freed, so that much is not a leak.
        if growth > 3 * matrix_kb:
            failures.append("session: %d kB still resident after the interrupt" % growth)
    else:
        failures.append("session: memory figures missing")

    # Batch script.
    script = os.path.join(os.environ.get("TMPDIR", "/tmp"), "vek_interrupt_%d.m" % os.getpid())
    with open(script, "w") as handle:
        handle.write(setup + "\n")
        handle.write("unwind_protect\n  %s\n  printf('CALL_RETURNED\\n');\n" % LONG_CALL)
        handle.write("unwind_protect_cleanup\n  printf('CLEANUP_RAN\\n');\n"
                     "end_unwind_protect\nprintf('SCRIPT_WENT_ON\\n');\n")
    try:
        child = subprocess.Popen([args.octave, "-q", "-f", "--no-history", script],
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        output = []
        interrupted, fired = watch(child, output, lambda: None, args.timeout)
        text = check("script", output, child.returncode, interrupted, fired, 1, matrix_kb,
                     failures)
    finally:
        os.remove(script)
    if "CLEANUP_RAN" not in text:
        failures.append("script: the unwind_protect cleanup did not run")
    if "CALL_RETURNED" in text:
        failures.append("script: the call ran to its end")

    if failures:
        sys.exit("\n".join(failures))
    print("PASS")


if __name__ == "__main__":
    main()
