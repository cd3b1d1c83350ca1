"""NS_ERROR_NOT_AVAILABLE has one meaning where a web-service call can meet
it: the web services' dispatcher reads it from a session object's method as
"the object is gone and leaves the session", answered as success. A failure
of another kind given that code would read the same way: a device that is
not there, a thread that could not start, descriptors spent (these have
codes of their own, vemto/FailureCodes.h). This lists the places of the
shipped code that give the code and fails on one that is not in the table
below, which says what each means; a new place is added once it is known
to mean that the thing asked of is gone, or to reach no method a session
object serves. Test programs aside."""
import os
import re
import sys
import unittest

ROOT = sys.argv[1]
GIVES = re.compile(r"\bNS_ERROR_NOT_AVAILABLE\b")
# Read, not given: a comparison, or the definition.
READS = re.compile(r"[=!]=\s*NS_ERROR_NOT_AVAILABLE|NS_ERROR_NOT_AVAILABLE\s*[=!]=|#define")

GONE = "what is asked of is gone (a released owner, a closed link or port)"
LOOKUP = "no entry under that name: the lookup's contract, which its callers read"

# path: (places, what the code means there)
KNOWN = {
    "components/httpengine/src/webdav/MainThreadCall.cpp":
        (1, "the main thread takes no more events: the host is going"),
    "components/httpengine/src/loop/ListenerPrefs.cpp": (1, "a listener preference unset"),
    "components/presentation/src/handler/PptxHandlerToken.cpp": (1, GONE),
    "components/radiohub/src/engine/EngineThread.cpp": (1, "the engine has stopped: " + GONE),
    "components/radiohub/src/engine/ModuleBringUp.cpp": (1, "no serial adapter held: " + GONE),
    "components/webserver/src/server/nsWebserver.cpp":
        (1, "the configurator is released at shutdown: " + GONE),
    "components/webserver/src/server/nsWebserverCategoryHelper.cpp": (1, GONE),
    "components/webserver/src/server/nsWebserverThread.cpp":
        (3, "the configurator is released at shutdown: " + GONE),
    "components/webserver/src/module/nsWebserverPrefsAfterChange.cpp":
        (10, "what the preference mirror does not do (writes, locks)"),
    "components/webserver/src/transport/nsWebserverSocketTransport.cpp":
        (6, "no TLS layer on the connection, or the connection closed"),
    "components/webserver/src/io/file/nsWebserverFileIOEntry.cpp": (1, LOOKUP),
    "components/webserver/src/io/manager/nsWebserverIOManagerReload.cpp": (1, GONE),
    "components/webserver/src/io/transaction/SetAside.cpp":
        (1, "no temporary folder to record a set-aside in"),
    "components/webserver/src/transport/nsWebserverSocket.cpp":
        (1, "the listener has stopped: " + GONE),
    "components/widgetpkg/src/api/nsWgtAPI.cpp": (2, "no window: " + GONE),
    "components/scroller/src/object/nsTrsScroller.cpp": (1, "no element: " + GONE),
    "components/scroller/src/scroll/ScrollControl.cpp":
        (1, "another scroller took the device: told to the page, no web-service object"),
    "platform/glue/src/ClassInfo.cpp": (1, "the object has no class ID to tell"),
    "platform/glue/src/NetAddrObject.cpp": (2, "no such field for an IPv4 address"),
    "platform/services/src/SystemManagerAdapters.cpp": (1, "a read-only record"),
    "platform/services/src/ipc/IpcObserverService.cpp": (4, "the host's service is gone"),
    "platform/services/src/ipc/RemoteCalls.cpp": (5, "the other process is gone"),
    "platform/services/src/standins/PageGeometryService.cpp":
        (2, "nothing shown, no drawing surface"),
    "platform/services/src/standins/SerialAdapter.cpp": (3, "the line is not open"),
    "platform/services/src/standins/StandInAdapters.cpp": (1, "a read-only record"),
    "platform/services/src/standins/StandInStore.cpp": (2, "no state file: no adapter"),
    "platform/services/src/archive/ArchiveChannel.cpp": (1, "the package is not read yet"),
    "platform/services/src/archive/ArchiveProtocolHandler.cpp": (3, LOOKUP),
    "platform/core/src/components/CategoryEntries.cpp": (1, "no category manager"),
    "platform/core/src/components/CategoryManager.cpp": (2, LOOKUP),
    "platform/core/src/components/ComponentManager.cpp":
        (1, "a service asked for while its own thread makes it"),
    "platform/core/src/components/MultiProcessProxy.cpp": (1, "the other process is gone"),
    "platform/core/src/net/ResProtocolHandler.cpp": (2, LOOKUP),
    "platform/core/src/net/URIUtils.cpp": (1, "no IO service"),
    "platform/core/src/services/CryptoHash.cpp": (1, "a stream ended before its count"),
    "platform/core/src/services/MimeService.cpp": (2, LOOKUP),
    "platform/core/src/prefs/PrefService.cpp": (3, "no preference file, no service"),
    "platform/core/src/threads/AppStartup.cpp": (1, GONE),
    "platform/core/src/threads/SharedThreadPool.cpp": (1, "the pool has shut down"),
    "platform/core/src/threads/TimerImpl.cpp": (1, "no thread to fire on"),
    "platform/core/src/io/StorageStream.cpp": (1, "one writer at a time"),
}


def places(path):
    with open(path, encoding="utf-8", errors="replace") as f:
        return sum(bool(GIVES.search(code)) and not READS.search(code)
                   for code in (line.split("//")[0] for line in f))


class NotAvailableTest(unittest.TestCase):
    maxDiff = None

    def test_every_place_that_gives_the_code_is_known(self):
        found = {}
        for tree in ("components", "platform"):
            for folder, dirs, names in os.walk(os.path.join(ROOT, tree)):
                dirs[:] = [d for d in dirs if d not in ("test", "testing")]
                for name in names:
                    if name.endswith((".cpp", ".h", ".c")):
                        path = os.path.join(folder, name)
                        if places(path):
                            found[os.path.relpath(path, ROOT)] = places(path)
        self.assertEqual({path: count for path, (count, _) in KNOWN.items()}, found)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
