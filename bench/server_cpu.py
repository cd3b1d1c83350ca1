"""What the benches share about the servers they measure: each runs pinned
to one core, the CPU time it spends (user and system, all its threads) is
read from /proc around each measured step, and vemto-host must exit 0 when
stopped with SIGTERM, as a device would stop it."""
import os
import signal

# The core both servers run on, one after the other: the same core for both,
# so that a busy neighbour on a shared machine weighs on both alike.
BENCH_CORE = int(os.environ.get("BENCH_CORE", str(max(0, (os.cpu_count() or 1) - 1))))
_TICKS = os.sysconf("SC_CLK_TCK")


def pinned(command):
    """`command` run on the bench core."""
    return ["taskset", "-c", str(BENCH_CORE)] + command


def user_and_system_seconds(pid):
    """The user and the system CPU seconds the process has used so far."""
    with open("/proc/%d/stat" % pid, encoding="ascii") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) / _TICKS, int(fields[12]) / _TICKS


def cpu_seconds(pid):
    """User plus system CPU seconds the process has used so far."""
    return sum(user_and_system_seconds(pid))


class CpuMeter:
    """The CPU seconds a process spends inside a `with` block (`seconds`)."""

    def __init__(self, process):
        self.pid = process.pid
        self.seconds = 0.0
        self._start = 0.0

    def __enter__(self):
        self._start = cpu_seconds(self.pid)
        return self

    def __exit__(self, *exc):
        self.seconds = cpu_seconds(self.pid) - self._start
        return False


def stop_engine(process):
    """Stops vemto-host with SIGTERM and says whether it exited 0."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        code = process.wait(timeout=30)
    except Exception:  # pylint: disable=broad-except
        process.kill()
        code = process.wait()
    print("vemto-host exit status on SIGTERM: %d%s" % (code, "" if code == 0 else "  (WRONG: 0 expected)"))
    return code


def stop_peer(process):
    process.terminate()
    process.wait(timeout=30)
