"""Every table of the server core and the HTTP engine is accounted for: a
table that outlives the request that fills it (sessions, nonces, locks,
tokens, parked answers) names the bound that keeps its size, and every other
says why it cannot grow across requests. A client can make the server keep
only what such a bound allows.

The test finds every member of a container type (the standard library's
maps, sets, sequences and the component model's arrays and hash tables) in
the two components' sources: the members of classes (mName), every field of
a type a header or a source declares whatever its name (a tree's nodes are
such fields, and so is the table of a registry a source keeps), the
module's objects (gName) and static objects of functions. It fails on
one the table below does not list, on a row whose member is gone, and on a
kept table whose bound is not used in the components' code besides where it
is declared. A kept table says what its bound counts: bytes (or nodes), or
entries whose size no client chooses, and then why.

Arguments: the components' folders."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import read_code, shipped_sources  # noqa: E402

FOLDERS = sys.argv[1:] if __name__ == "__main__" else []

BYTES = "bytes"

# Kept across requests: the bound (a constant of the component) that caps
# it, and what the bound counts: BYTES, or entries whose size the server
# decides (why, in words).
KEPT = {
    "identity/nsWebserverSessionManager.h:mSessions":
        ("kSessionLimit", "entries: a session's name is the server's and its data "
                          "what the device's own providers put in it"),
    "identity/nsWebserverUniqueTokensManager.h:mTokens":
        ("kTokenBytes", BYTES),
    "auth/SpentNonces.h:mNonces":
        ("kSpentNonceLimit", "entries: a spent nonce is one the server made and checked"),
    "auth/SpentNonces.h:mOrder":
        ("kSpentNonceLimit", "entries: a spent nonce is one the server made and checked"),
    # The lock table's bytes: its path tree's nodes, its locks with their
    # texts, and one client's share of them.
    "webdav/LockTable.h:children": ("kTableBytes", BYTES),
    "webdav/LockTable.h:locks": ("kTableBytes", BYTES),
    "webdav/LockTable.h:mTokens": ("kTableBytes", BYTES),
    "webdav/LockTable.h:mClientBytes": ("kTableBytes", BYTES),
    # The keys whose locks a transaction's commit ends, each charged to the
    # lock table as a node.
    "webdav/nsHttpdLockToken.h:mEndsAtCommit": ("kTableBytes", BYTES),
    # A lock's other keys, each charged to the lock table with its texts and
    # with the nodes it is filed under.
    "webdav/nsHttpdLockToken.h:otherKeys": ("kTableBytes", BYTES),
    # One transaction per transactional lock, and each lock takes at least
    # kLockBytes of the lock table's bytes.
    "io/nsWebserverIOTransactionManager.h:mTransactions": ("kLockBytes", BYTES),
    # Parked answers: connections waiting without a worker.
    "server/nsWebserver.h:mJobsWaitingForWorker":
        ("ConnectionBudget", "entries: a connection and its parked answer, "
                             "whose buffers the server sizes"),
    "idle/IdlePoller.h:mEntries":
        ("ConnectionBudget", "entries: a connection and its parked answer, "
                             "whose buffers the server sizes"),
    # One row per client with a body worker; the workers are few.
    "loop/BodyWorkerLimit.h:mHeld": ("LimitFor", "entries: a client's address and a count"),
    # Open files kept for reuse.
    "io/file/OpenFiles.h:mKept": ("kCapacity", "entries: an open file of the storage"),
    # Closed connections whose descriptors wait for their peers' end.
    "transport/nsWebserverSocketTransportCloser.cpp:incoming":
        ("ConnectionBudget", "entries: a connection waiting for its peer's close, "
                             "whose buffers the server sizes"),
}

# Not grown by clients across requests, and why.
NOT_KEPT = {
    "parser/nsHttpdHeaderParser.h:mHeaders": "one request's head",
    "response/ResponseHeaders.h:mSlots": "one answer's head",
    "response/ResponseHeaders.h:mOrder": "one answer's head",
    "response/ResponseHeaders.h:mSpare": "one answer's head",
    "webdav/ChangeHold.h:mPaths": "one request's held paths",
    "webdav/ChangeHold.h:otherDisks": "one request's held paths",
    "webdav/nsHttpdLockHold.h:mLocks": "one request's hold on the locks it names",
    "record/nsHttpdMethodProviderData.h:mAuthDomains": "one request's copy of the settings",
    "dispatch/nsHttpdProvider.h:mFaultsTold": "one row per provider fault kind, set by the code",
    "webdav/IfGrammar.h:conditions": "one request's If header",
    "webdav/PropertyTable.h:results": "one request's properties",
    "proxy/ProxyChannel.h:headers": "one proxy call's head",
    "cert/Pkcs12Shape.h:authenticatedSafe": "one certificate package being read",
    "cert/Pkcs12Shape.h:macDigestOid": "one certificate package being read",
    "cert/Pkcs12Shape.h:macDigest": "one certificate package being read",
    "cert/Pkcs12Shape.h:macSalt": "one certificate package being read",
    "cert/nsWebserverCertOptions.h:bytes": "one certificate install's options",
    "cert/nsWebserverCertOptions.h:addresses": "one certificate install's options",
    "io/file/DeletionMarkers.cpp:gRecords": "one per configured mount's folder",
    "module/StartDefaults.cpp:gStartDefaults": "the settings' defaults at start",
    "io/transaction/nsWebserverIOTransactionManagerTempDir.cpp:prepared":
        "the staging folders of the configured mounts",
    "webservices/nsWebserverJSRCPCaller.cpp:mArgs": "one call's arguments",
    "webservices/nsHttpdWebservicesServiceInfos.h:mParams": "one call's parameters",
    "webservices/nsHttpdWebservicesServiceInfos.h:mImplicit": "one call's parameters",
    "webservices/nsHttpdWebservicesServiceInfos.h:mFilled": "one call's parameters",
    "proxy/ProxyTargetPolicy.h:mBlocks": "the settings' address blocks",
    "proxy/ProxyTargetPolicy.h:mHosts": "the settings' host names",
    "server/nsWebserverStartNotifyStack.h:mPending": "start-up observers of the device",
    "server/nsWebserverStartNotifyStack.h:mDone": "start-up observers of the device",
    "server/nsWebserverStartNotifyStack.h:mOrder": "start-up observers of the device",
    "server/nsWebserverStartNotifyStack.h:mWaitedFor": "start-up observers of the device",
    "server/nsWebserver.h:mCategoryHelpers": "one per installed category",
    "server/nsWebserver.h:mProviderPorts": "one per configured listener",
    "server/nsWebserver.h:mTCPProviders": "one per configured listener",
    "server/nsWebserver.h:mBusyThreads": "the worker pool, at most its configured size",
    "server/nsWebserver.h:mWaitingThreads": "the worker pool, at most its configured size",
    "server/nsWebserver.h:mIdleThreads": "the worker pool, at most its configured size",
    "io/nsWebserverMemoryIOProvider.h:mEntries": "documents the device's own components publish",
    "io/transaction/QueuedPaths.h:mTouched": "one commit's queued paths",
    "io/transaction/QueuedPaths.h:mPlaced": "one commit's queued paths",
    "udp/nsWebserverUDPProviders.h:mRecords": "one per configured UDP port",
    "udp/nsWebserverUDPData.h:mIPv4Sockets": "one per network adapter",
    "udp/nsWebserverUDPData.h:mIPv6Sockets": "one per network adapter",
    "udp/nsWebserverUDPData.h:mAdapters": "one per network adapter",
    "udp/nsWebserverUDPData.h:mGroups": "the configured multicast groups",
    "module/nsWebserverRemotePrefs.h:mObservers": "observers the device's own scripts add",
    "io/nsWebserverIOManager.h:mObservedPrefs": "the configured mounts' settings",
    "io/nsWebserverIOManager.h:mChangeListeners": "listeners the device's own modules add",
    "io/manager/MountTree.h:mProviders": "the configured mounts",
    "io/manager/MountTree.h:mChildren": "the configured mounts",
    "io/file/nsWebserverFileIOEntry.h:mParentsToMake": "one change's folders",
    "io/transaction/nsWebserverIOTransaction.h:mActions": "one transaction's staged changes, "
                                                          "bounded by the storage",
    "io/transaction/nsWebserverIOTransaction.h:mStaged": "a row per queued put or copy of "
                                                         "mActions, gone with it",
    "io/transaction/nsWebserverIOTransaction.h:mChilds": "a row per folder of mActions' paths, "
                                                         "gone with them",
    "io/transaction/nsWebserverIOTransaction.h:mDeletedChilds": "a row per folder of mActions' "
                                                                "paths, gone with them",
    "io/transaction/nsWebserverIOTransaction.h:mSpooledWhole": "a row per spooled unpack a "
                                                                "lock's transaction adopted, "
                                                                "gone with its changes",
    "io/transaction/nsWebserverIOTransaction.h:queued": "one adopted unpack's changes kept in "
                                                        "memory (its folders and the members "
                                                        "whose folders it makes), gone with it",
    "io/transaction/nsWebserverIOTransaction.h:folders": "a row per folder one adopted unpack's "
                                                         "spooled members lie in, gone with it",
    "io/transaction/nsWebserverIOTransaction.h:ownEntries": "a row per member of one adopted "
                                                            "unpack whose path an earlier change "
                                                            "of the lock staged, gone with it",
    "io/transaction/CommitUndo.h:mSteps": "a row per change one whole commit made, "
                                          "gone when the commit is decided",
    "io/transaction/CommitUndo.h:mRoots": "a row per storage one whole commit's changes reach, "
                                          "gone when the commit is decided",
    "io/transaction/ContentSpool.h:mFolders": "a row per temporary directory one transaction's "
                                              "spooled contents reach, gone with its changes",
    "io/transaction/ContentSpool.h:mStorages": "a row per storage one transaction's spooled "
                                               "contents reach, gone with its changes",
    "io/transaction/nsWebserverIOTransaction.h:mMovedHere": "a row per destination path of "
                                                            "mActions' moves, gone with the "
                                                            "transaction's changes",
    "io/manager/nsWebserverIOManagerListing.cpp:children": "one folder listing",
    "server/OpenListeners.cpp:open": "one per configured listener",
    "server/OpenListeners.cpp:opening": "one per configured listener",
    "webdav/ChangeHold.cpp:holds": "one per change in flight, each on its worker",
    "transport/AfterAnswer.h:mWaiting": "what one provider call put off until its answer is out "
                                        "(a reload of the server), gone when it runs",
    "webdav/Multistatus.cpp:tags": "one answer's properties",
    "webdav/Multistatus.cpp:supportedLocks": "one answer's properties",
    "webdav/nsHttpdLockProvider.cpp:listPaths": "one request's If header",
    "webdav/nsHttpdLockProvider.cpp:keys": "one request's If header",
    "webdav/nsHttpdLockProvider.cpp:etags": "one request's If header",
    "webdav/nsHttpdLockProvider.cpp:types": "the lock kinds the code offers",
    "webdav/nsHttpdPropertiesProvider.cpp:wanted": "one request's properties",
    "webdav/nsHttpdPropertiesProvider.cpp:entries": "one request's entries",
    "webdav/nsHttpdPutProviderUnarchive.cpp:folders": "one unpack's members",
    "webdav/nsHttpdPutProviderUnarchive.cpp:inOrder": "one unpack's members",
    "webdav/nsHttpdPutProviderUnarchive.cpp:toMake": "one unpack's members",
}

CONTAINER = re.compile(r"\b(?:std::(?:unordered_map|unordered_set|unordered_multimap|map|multimap|"
                       r"set|multiset|deque|list|vector|forward_list)|"
                       r"ns(?:TArray|AutoTArray|COMArray|THashtable|ClassHashtable|DataHashtable|"
                       r"InterfaceHashtable|RefPtrHashtable|BaseHashtable|THashMap|THashSet))\s*<")
MEMBER = re.compile(r"\s*(m[A-Z]\w*)\s*(?:\{[^{};]*\}|=[^;]*)?;")
# Any declared name: in a header every one is a field or an object of the
# module, in a source file most are a function's own.
ANY_NAME = re.compile(r"\s*([A-Za-z_]\w*)\s*(?:\{[^{};]*\}|=[^;]*)?;")
KEPT_NAME = re.compile(r"[mg][A-Z]")
# A name given to a container type ("using Table = std::map<...>;"), whose
# members are tables as much as those that spell the type out.
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*")


def template_end(code, start):
    """The index just past the '>' that closes the '<' at start."""
    depth = 0
    for i in range(start, len(code)):
        if code[i] == "<":
            depth += 1
        elif code[i] == ">":
            depth -= 1
            if depth == 0:
                return i + 1
        elif code[i] in ";{}":
            return None
    return None


_CODE = {}


def sources_of(folder):
    """The code of each shipped source below the folder's src, by the path
    below it (read once)."""
    if folder not in _CODE:
        src = os.path.join(folder, "src")
        _CODE[folder] = {os.path.relpath(path, src): read_code(path)
                         for path in shipped_sources(src, ["."])}
    return _CODE[folder]


def container_aliases(code):
    """The names the code gives to container types."""
    return {alias.group(1) for alias in ALIAS.finditer(code)
            if CONTAINER.match(code, alias.end())}


TYPE_BODY = re.compile(r"\b(?:struct|class)\s+\w+[^;{}()]*\{")


def type_bodies(code):
    """The spans of the bodies of the types a source declares, from just
    past their opening brace to their closing one."""
    closing = {}
    opened = []
    for brace in re.finditer(r"[{}]", code):
        if brace.group() == "{":
            opened.append(brace.start())
        elif opened:
            closing[opened.pop()] = brace.start()
    return [(match.end(), closing[match.end() - 1]) for match in TYPE_BODY.finditer(code)
            if match.end() - 1 in closing]


def in_type_body(code, start, spans):
    """Whether start is a field's place in a type's body: inside the body,
    outside the bodies of its member functions."""
    for begin, end in spans:
        if begin <= start < end:
            between = code[begin:start]
            if between.count("{") == between.count("}"):
                return True
    return False


def is_kept_name(code, start, name, header, spans=()):
    """Whether a container declared at start under this name may outlive a
    call: any name in a header or in a type a source declares (a field of a
    struct kept by the module is as kept as one of a header's), a class
    member or module object anywhere, and a static object of a function."""
    line = code[code.rfind("\n", 0, start) + 1:start]
    return (header or KEPT_NAME.match(name) or re.search(r"\bstatic\b", line)
            or in_type_body(code, start, spans))


def members_in(code, header=False):
    """The container members of one source: those declared with a container
    type and those declared with a name given to one."""
    found = set()
    spans = [] if header else type_bodies(code)
    for match in CONTAINER.finditer(code):
        end = template_end(code, match.end() - 1)
        member = end and ANY_NAME.match(code, end)
        if member and is_kept_name(code, match.start(), member.group(1), header, spans):
            found.add(member.group(1))
    for alias in container_aliases(code):
        for member in re.finditer(r"\b%s\s+([A-Za-z_]\w*)\s*(?:\{[^{};]*\}|=[^;]*)?;" % alias,
                                  code):
            if is_kept_name(code, member.start(), member.group(1), header, spans):
                found.add(member.group(1))
    return found


def container_members(folders):
    """The container members of the folders' sources, as "path:name"
    keyed by the path below the component's src folder."""
    found = set()
    for folder in folders:
        for path, code in sources_of(folder).items():
            found.update(path + ":" + name
                         for name in members_in(code, path.endswith(".h")))
    return found


def all_code(folders):
    """The code of both components: a bound may be applied in the other
    one (transactions are made only for locks)."""
    return "\n".join(code for folder in folders for code in sources_of(folder).values())


class KeptTablesTest(unittest.TestCase):
    def test_every_table_is_listed(self):
        found = container_members(FOLDERS)
        unlisted = sorted(found - KEPT.keys() - NOT_KEPT.keys())
        self.assertEqual([], unlisted, "tables without a row: a kept table needs a bound")

    def test_every_row_is_still_there(self):
        found = container_members(FOLDERS)
        gone = sorted((KEPT.keys() | NOT_KEPT.keys()) - found)
        self.assertEqual([], gone, "rows of tables no longer in the sources")

    def test_every_bound_is_used(self):
        code = all_code(FOLDERS)
        for row, (bound, _) in sorted(KEPT.items()):
            with self.subTest(row=row):
                uses = re.findall(r"\b%s\b" % bound, code)
                self.assertGreaterEqual(len(uses), 2, "%s: %s declared but never applied"
                                        % (row, bound))

    def test_every_bound_says_what_it_counts(self):
        # A count of entries bounds memory only where no client chooses an
        # entry's size: one that holds a client's texts or paths counts bytes.
        for row, (_, counts) in sorted(KEPT.items()):
            with self.subTest(row=row):
                self.assertTrue(counts == BYTES or re.match(r"entries: \w", counts),
                                "%s: say whether the bound counts bytes, or why an entry's "
                                "size is not the client's" % row)

    def test_the_scan_sees_a_new_table(self):
        # The scan itself: a member written over several lines, with a
        # nested template and a braced initialiser, is found.
        code = "class A {\n  std::map<std::string,\n           std::vector<int>> mNew{};\n};\n"
        match = CONTAINER.search(code)
        end = template_end(code, match.end() - 1)
        self.assertEqual("mNew", MEMBER.match(code, end).group(1))
        # And one declared with a name given to a container type.
        code = "class B {\n  using Table = std::unordered_map<int,\n      int>;\n  Table mRows;\n};\n"
        self.assertEqual({"mRows"}, members_in(code))
        # A tree's nodes: a field of a header's struct, whatever its name,
        # one through a name given to a container type too.
        code = ("struct Node {\n  using List = std::vector<int>;\n  List items;\n"
                "  std::map<int, std::unique_ptr<Node>> children;\n};\n")
        self.assertEqual({"items", "children"}, members_in(code, header=True))
        # In a source file: the module's objects and a function's static
        # ones, never a function's own.
        code = ("std::map<int, int> gRows;\nvoid F() {\n  static std::set<int> seen;\n"
                "  std::vector<int> local;\n}\n")
        self.assertEqual({"gRows", "seen"}, members_in(code))
        # And the fields of a type it declares, not the locals of that
        # type's member functions.
        code = ("namespace {\nstruct Shared {\n  std::vector<int> incoming;\n"
                "  void F() {\n    std::vector<int> local;\n  }\n};\n}  // namespace\n")
        self.assertEqual({"incoming"}, members_in(code))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
