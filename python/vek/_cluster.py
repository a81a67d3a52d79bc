"""Sweep and calibration jobs as Dask tasks, for vek.sweep(client=...) and
vek.calibrate(client=...).

The C++ runner hands each batch of jobs (a sweep, or one round of a
calibration) to a Runner: the ratings go to every worker once, each job is
one task holding only the bytes of its grid and point, and the rows come
back to the C++ side in the order of the jobs, each once, so that the sweep
file is the one a local run with n_jobs=1 writes. A worker that dies takes
its running and queued tasks with it; the scheduler runs them again on
another worker, and the row of a job is taken from its first result only.
"""
import time as _time

from . import _vek

#: Reruns of a task that raised. A job's failure is deterministic (the same
#: options fail the same way), so one more try is enough to get past a
#: worker that was short of memory for the moment. Workers that die are
#: not counted here: the scheduler reruns their tasks on its own
#: (distributed.scheduler.allowed-failures).
RETRIES = 1

#: Seconds between looks at the finished tasks and at the stop flag.
POLL_SECONDS = 0.05


def run_job(ratings, grid, job, keep_diverged):
    """One job on a worker: its row as bytes. The GIL is released while
    the job runs, so the worker keeps talking to the scheduler."""
    return _vek.run_job(ratings, grid, job, keep_diverged)


def _is_client(client):
    return all(callable(getattr(client, name, None)) for name in ("submit", "scatter", "cancel"))


class Runner:
    """Runs the jobs the C++ side hands it on the cluster behind client."""

    def __init__(self, client):
        if not _is_client(client):
            raise TypeError("client must be a distributed.Client (it has submit, scatter and "
                            "cancel), not %s" % type(client).__name__)
        # A closed client fails only at its first task, deep in distributed
        # and with no word of why: say so before any work.
        if getattr(client, "status", None) in ("closing", "closed"):
            raise ValueError("client: the Dask client is closed; pass an open "
                             "distributed.Client, or client=None to run the jobs here")
        self.client = client
        self._source = None   # the ratings last scattered, and their future, kept
        self._ratings = None  # across a calibration's rounds
        self.submitted = 0    # tasks submitted, over every batch

    def _scattered(self, ratings):
        if self._source is not ratings:
            # Sent to every worker now, and to a worker that joins later by
            # the scheduler on its first task; hash=True keys it by content.
            self._ratings = self.client.scatter(ratings, broadcast=True, hash=True)
            self._source = ratings
        return self._ratings

    def __call__(self, ratings, grid, jobs, keep_diverged, on_row, stopped):
        from distributed import as_completed

        scattered = self._scattered(ratings)
        futures = []
        rows = {}  # finished rows waiting for the jobs before them
        try:
            for _key, job in jobs:
                futures.append(self.client.submit(run_job, scattered, grid, job, keep_diverged,
                                                  pure=False, retries=RETRIES))
            self.submitted += len(futures)
            place = {future.key: index for index, future in enumerate(futures)}
            following = 0  # the job whose row goes to on_row next
            waiting = as_completed(futures)
            while not waiting.is_empty():
                if stopped():
                    return self._stop(futures, rows, on_row)
                ready = waiting.next_batch(block=False)
                if not ready:
                    _time.sleep(POLL_SECONDS)
                    continue
                failed = [future for future in ready if future.status == "error"]
                if failed:
                    error = failed[0].exception()
                    self._stop(futures, rows, on_row)
                    raise RuntimeError(str(error)) from None
                for future, row in zip(ready, self.client.gather(ready)):
                    rows[place[future.key]] = row
                    # Released at once: a result lost with its worker after
                    # this point is never computed again.
                    futures[place[future.key]] = None
                while following in rows:
                    on_row(rows.pop(following))
                    following += 1
        except BaseException:
            # Ctrl-C or a failure of the client's own: the cluster stops
            # this run's tasks, and finished rows are kept.
            self._stop(futures, rows, on_row)
            raise
        return None

    def _stop(self, futures, rows, on_row):
        """Cancels the tasks not finished and hands back the rows that
        are, in the order of the jobs."""
        live = [future for future in futures if future is not None]
        finished = [future for future in live if future.status == "finished"]
        others = [future for future in live if future.status != "finished"]
        if others:
            self.client.cancel(others)
        place = {future.key: index for index, future in enumerate(futures) if future is not None}
        for future in finished:
            try:
                rows[place[future.key]] = future.result(timeout=10)
            except Exception:
                pass  # what cannot be fetched now runs again on a resume
        if finished:
            self.client.cancel(finished)
        for index in sorted(rows):
            on_row(rows.pop(index))
        futures[:] = [None] * len(futures)
