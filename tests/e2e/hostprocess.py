"""What the process-level tests share: reading a host's output without
blocking it, waiting for a condition with a bound, and ending a host."""
import threading
import time


class OutputCollector:
    """Reads a pipe on its own thread, so the host never blocks on a full pipe."""

    def __init__(self, pipe):
        self.lines = []
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._read, args=(pipe,), daemon=True)
        self._thread.start()

    def _read(self, pipe):
        for line in pipe:
            with self._lock:
                self.lines.append(line.rstrip("\n"))

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def text(self):
        return "\n".join(self.snapshot())

    def join(self):
        self._thread.join(timeout=20)


def wait_for(predicate, seconds=30.0, step=0.02):
    """Polls `predicate` until it holds or `seconds` of real time pass."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(step)
    return bool(predicate())


def finish(proc, out, err):
    """Kills the host if it still runs, then collects the rest of its output
    (read by the collectors `out` and `err`) and closes its pipes."""
    if proc.poll() is None:
        proc.kill()
        proc.wait()
    out.join()
    err.join()
    proc.stdout.close()
    proc.stderr.close()
