#!/usr/bin/env python3
"""vek.detect from Python against the same iteration written in numpy, and
the throughput of detections in threads of one process.

    PYTHONPATH=build/python/package /usr/bin/python3 bench/python_bench.py
    ... bench/python_bench.py --size 943x1682 --iterations 5 --repeats 3 --threads 1,2,4,8

Both run single-threaded: BLAS and OpenMP are held to one thread before
numpy is imported, and the module never starts threads of its own. Data:
vek.synth(m, n), the synthetic ratings every benchmark uses (about 7%
observed, ratings 1..5). Prints figures; not a test.
"""
import os

for _name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
    os.environ[_name] = "1"

import argparse  # noqa: E402
import statistics  # noqa: E402
import threading  # noqa: E402
import time  # noqa: E402

import numpy as np  # noqa: E402

import vek  # noqa: E402


def defaults(m, n):
    if m <= 300 and n <= 300:
        return 0.3769, 0.0126, 10.0
    tau = 10.0 / np.sqrt(m)
    return tau, tau / 30.0, 100.0 if m <= 3000 and n <= 3000 else 250.0


def numpy_detect(ratings, iterations):
    """The module's iteration, vectorised: same formulas, same order of
    operations, numpy.linalg.svd(T, full_matrices=False) for the low-rank
    step."""
    m, n = ratings.shape
    tau, alpha, eta = defaults(m, n)
    gamma = 0.0
    beta = tau / 3.0
    soft = tau / (gamma + beta)
    shrink = 1.0 / beta
    omega = ratings > 0
    R = np.where(omega, ratings - 3.0, ratings)
    X = np.zeros_like(R)
    S = np.zeros_like(R)
    E = np.zeros_like(R)
    Y = np.zeros_like(R)
    for _ in range(iterations):
        v = ((((R + Y / beta) - X) - E) - (X - 3.0) * (alpha / beta)) * (beta / (beta + gamma))
        S = np.sign(v) * np.maximum(np.abs(v) - soft, 0.0)
        E = (((Y / beta) + R) - X) - S
        norm = np.sqrt(np.sum(E[omega] ** 2))
        E[omega] *= min(norm, eta) / max(norm, 1e-5)
        b = tau / 3.0
        T = (((R + Y / b) - S) - E) - S * (alpha / b)
        U, sigma, Vt = np.linalg.svd(T, full_matrices=False)
        sigma = np.maximum(sigma - shrink, 0.0)
        kept = np.count_nonzero(sigma > 0)
        X = (U[:, :kept] * sigma[:kept]) @ Vt[:kept]
        Y = Y - (((X + S) + E) - R) * beta
    return X, S, E


def best_and_median(fn, repeats):
    times = []
    for _ in range(repeats):
        start = time.perf_counter()
        fn()
        times.append(time.perf_counter() - start)
    return min(times), statistics.median(times)


def compare(ratings, iterations, repeats):
    m, n = ratings.shape
    params = [0, 0, 0, iterations]
    print("numpy %s, BLAS: %s" % (np.__version__, blas_name()))
    print("%d x %d, %.1f%% observed, %d iterations, %d runs each, side by side"
          % (m, n, 100.0 * np.count_nonzero(ratings) / ratings.size, iterations, repeats))
    t_vek, t_numpy = [], []
    for _ in range(repeats):
        t_vek.append(best_and_median(lambda: vek.detect(ratings, None, params, verbose=False), 1)[0])
        t_numpy.append(best_and_median(lambda: numpy_detect(ratings, iterations), 1)[0])
    X, S, E = vek.detect(ratings, None, params, verbose=False)
    Xn, Sn, En = numpy_detect(ratings, iterations)
    print("max |vek - numpy|: X %.2e, S %.2e, E %.2e"
          % (np.abs(X - Xn).max(), np.abs(S - Sn).max(), np.abs(E - En).max()))
    mv, mn = statistics.median(t_vek), statistics.median(t_numpy)
    print("%-28s %10s %12s" % ("", "s/call", "s/iteration"))
    print("%-28s %10.3f %12.3f" % ("vek.detect", mv, mv / iterations))
    print("%-28s %10.3f %12.3f" % ("numpy, svd(full_matrices=0)", mn, mn / iterations))
    print("vek / numpy: %.2f (medians)" % (mv / mn))


def blas_name():
    try:
        config = np.__config__.get_info("blas_opt_info") if hasattr(np.__config__, "get_info") \
            else {}
        libraries = config.get("libraries", [])
        return ", ".join(libraries) or "unknown"
    except Exception:  # the build record differs between numpy versions
        return "unknown"


def throughput(ratings, iterations, counts):
    params = [0, 0, 0, iterations]
    print("\nthreads, each running its own detection (%d x %d, %d iterations)"
          % (ratings.shape + (iterations,)))
    print("%8s %12s %16s %10s" % ("threads", "wall s", "detections/s", "speed-up"))
    base = None
    for count in counts:
        inputs = [ratings.copy(order="F") for _ in range(count)]
        barrier = threading.Barrier(count + 1)

        def run(k):
            barrier.wait()
            vek.detect(inputs[k], None, params, verbose=False)

        threads = [threading.Thread(target=run, args=(k,)) for k in range(count)]
        for thread in threads:
            thread.start()
        barrier.wait()
        start = time.perf_counter()
        for thread in threads:
            thread.join()
        wall = time.perf_counter() - start
        rate = count / wall
        base = base or rate
        print("%8d %12.3f %16.3f %10.2f" % (count, wall, rate, rate / base))


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", default="943x1682")
    parser.add_argument("--iterations", type=int, default=5)
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--threads", default="1,2,4,8")
    parser.add_argument("--thread-iterations", type=int, default=3)
    args = parser.parse_args()
    m, n = (int(v) for v in args.size.lower().split("x"))
    ratings = vek.synth(m, n).ratings
    print("vek %s from %s" % (vek.__version__, vek.__file__))
    print("cores available: %d" % len(os.sched_getaffinity(0)))
    compare(ratings, args.iterations, args.repeats)
    throughput(ratings, args.thread_iterations, [int(v) for v in args.threads.split(",")])


if __name__ == "__main__":
    main()
