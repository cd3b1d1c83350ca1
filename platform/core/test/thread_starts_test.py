"""Every place in the shipped code that starts a thread handles a start that
fails (the process's or the user's limit of threads): the work it was for
fails or waits, the process stays up, and a later start may try again. This
lists the places from the sources and fails on one that is not in the table
below, which says what each does; a new place is added once it handles the
failure. Test programs aside."""
import os
import re
import sys
import unittest

ROOT = sys.argv[1]
START = re.compile(r"std::thread\(|=\s*std::thread(?!::)\b|\bPR_CreateThread\(|\bNS_NewNamedThread\(|"
                   r"\bNS_NewThread\(|\bThreadImpl::Create\(|\bpthread_create\(|\bstd::async\(|"
                   r"\bstd::jthread\b")
# A definition is no start.
DEFINITION = re.compile(r"^nsresult ")

# path: (starts, what happens when one fails)
HANDLED = {
    "platform/core/src/threads/ThreadImpl.cpp":
        (1, "NS_ERROR_NOT_AVAILABLE to the creator; nothing kept"),
    "platform/core/src/threads/ThreadUtils.cpp":
        (2, "NS_NewNamedThread and NS_NewThread: the creator's error (ThreadImpl)"),
    "platform/core/src/threads/ThreadManager.cpp":
        (1, "the creator's error (ThreadImpl)"),
    "platform/core/src/threads/SharedThreadPool.cpp":
        (1, "the pool is not made: the caller's NS_ERROR_NOT_AVAILABLE; the next tries again"),
    "platform/core/src/threads/TimerThread.cpp":
        (1, "the timer is not armed (NS_ERROR_NOT_AVAILABLE); the next one tries again"),
    "platform/core/src/services/ZipArchiveCache.cpp":
        (1, "the answer stands, no parse is kept; the next parse tries again"),
    "platform/services/src/ipc/Channel.cpp":
        (1, "Start answers false: no link to the other process"),
    "platform/services/src/standins/SerialAdapter.cpp":
        (1, "Open or SetMode answers NS_ERROR_NOT_AVAILABLE and changes nothing"),
    "platform/host/main.cpp":
        (1, "no signal thread: an orderly shutdown at once, exit code 1"),
    "components/webserver/src/server/nsWebserverThread.cpp":
        (2, "at start: the server does not start; for a connection: it waits for a worker "
            "as when all are busy, refused only with no worker at all"),
    "components/webserver/src/idle/IdlePoller.cpp":
        (1, "parking refused: the connection keeps its worker"),
    "components/webserver/src/udp/nsWebserverUDPSocket.cpp":
        (1, "AsyncListen answers NS_ERROR_NOT_AVAILABLE, not listening"),
    "components/webserver/src/transport/nsWebserverSocket.cpp":
        (1, "AsyncListen answers NS_ERROR_NOT_AVAILABLE, not listening"),
    "components/webserver/src/transport/nsWebserverSocketTransportCloser.cpp":
        (1, "the connection is closed at once instead of after its peer"),
    "components/scroller/src/scroll/ScrollControl.cpp":
        (1, "Launch answers NS_ERROR_NOT_AVAILABLE and gives the device back"),
    "components/radiohub/src/engine/EngineThread.cpp":
        (1, "the event fails; the next one tries again"),
    "components/devicesettings/src/system/RebootRequest.cpp":
        (1, "the tool is reaped by the next request"),
}


class ThreadStartsTest(unittest.TestCase):
    maxDiff = None

    def test_every_place_that_starts_a_thread_is_known_to_handle_a_failed_start(self):
        found = {}
        for tree in ("components", "platform", "bootwatch", "board-tools"):
            for folder, dirs, names in os.walk(os.path.join(ROOT, tree)):
                dirs[:] = [d for d in dirs if d not in ("test", "testing")]
                for name in names:
                    if not name.endswith((".cpp", ".c")):
                        continue
                    path = os.path.join(folder, name)
                    with open(path, encoding="utf-8", errors="replace") as f:
                        starts = sum(bool(START.search(line.split("//")[0]))
                                     and not DEFINITION.match(line) for line in f)
                    if starts:
                        found[os.path.relpath(path, ROOT)] = starts
        self.assertEqual({path: starts for path, (starts, _) in HANDLED.items()}, found)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
