"""Every table of the server core and the HTTP engine is accounted for: a
table that outlives the request that fills it (sessions, nonces, locks,
tokens, parked answers) names the bound that keeps its size, and every other
says why it cannot grow across requests. A client can make the server keep
only what such a bound allows.

The test finds every member of a container type (the standard library's
maps, sets, sequences and the component model's arrays and hash tables) in
the two components' sources and fails on one the table below does not list,
on a row whose member is gone, and on a kept table whose bound is not used
in the components' code besides where it is declared.

Arguments: the components' folders."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import read_code, shipped_sources  # noqa: E402

FOLDERS = sys.argv[1:] if __name__ == "__main__" else []

# Kept across requests: the bound (a constant of the component) that caps it.
KEPT = {
    "identity/nsWebserverSessionManager.h:mSessions": "kSessionLimit",
    "identity/nsWebserverUniqueTokensManager.h:mTokens": "kTokenLimit",
    "auth/SpentNonces.h:mNonces": "kSpentNonceLimit",
    "auth/SpentNonces.h:mOrder": "kSpentNonceLimit",
    # The lock table's bytes, its path tree's nodes and its locks with their
    # texts, and one client's share of them.
    "webdav/LockTable.h:mTokens": "kTableBytes",
    "webdav/LockTable.h:mClientBytes": "kTableBytes",
    # The keys whose locks a transaction's commit ends, each charged to the
    # lock table as a node.
    "webdav/nsHttpdLockToken.h:mEndsAtCommit": "kTableBytes",
    # One transaction per transactional lock, and each lock takes at least
    # kLockBytes of the lock table's bytes.
    "io/nsWebserverIOTransactionManager.h:mTransactions": "kLockBytes",
    # Parked answers: connections waiting without a worker.
    "server/nsWebserver.h:mJobsWaitingForWorker": "ConnectionBudget",
    "idle/IdlePoller.h:mEntries": "ConnectionBudget",
    # One row per client address with a body worker; the workers are few.
    "loop/BodyWorkerLimit.h:mHeld": "LimitFor",
    # Open files kept for reuse.
    "io/file/OpenFiles.h:mKept": "kCapacity",
}

# Not grown by clients across requests, and why.
NOT_KEPT = {
    "parser/nsHttpdHeaderParser.h:mHeaders": "one request's head",
    "response/ResponseHeaders.h:mSlots": "one answer's head",
    "response/ResponseHeaders.h:mOrder": "one answer's head",
    "response/ResponseHeaders.h:mSpare": "one answer's head",
    "webdav/ChangeHold.h:mPaths": "one request's held paths",
    "webdav/nsHttpdLockHold.h:mLocks": "one request's hold on the locks it names",
    "record/nsHttpdMethodProviderData.h:mAuthDomains": "one request's copy of the settings",
    "dispatch/nsHttpdProvider.h:mFaultsTold": "one row per provider fault kind, set by the code",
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
    "io/transaction/CommitUndo.h:mSteps": "a row per change one whole commit made, "
                                          "gone when the commit is decided",
}

CONTAINER = re.compile(r"\b(?:std::(?:unordered_map|unordered_set|unordered_multimap|map|multimap|"
                       r"set|multiset|deque|list|vector|forward_list)|"
                       r"ns(?:TArray|AutoTArray|COMArray|THashtable|ClassHashtable|DataHashtable|"
                       r"InterfaceHashtable|RefPtrHashtable|BaseHashtable|THashMap|THashSet))\s*<")
MEMBER = re.compile(r"\s*(m[A-Z]\w*)\s*(?:\{[^{};]*\}|=[^;]*)?;")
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


def members_in(code):
    """The container members of one source: those declared with a container
    type and those declared with a name given to one."""
    found = set()
    for match in CONTAINER.finditer(code):
        end = template_end(code, match.end() - 1)
        member = end and MEMBER.match(code, end)
        if member:
            found.add(member.group(1))
    for alias in container_aliases(code):
        found.update(re.findall(r"\b%s\s+(m[A-Z]\w*)\s*(?:\{[^{};]*\}|=[^;]*)?;" % alias, code))
    return found


def container_members(folders):
    """The container members of the folders' sources, as "path:name"
    keyed by the path below the component's src folder."""
    found = set()
    for folder in folders:
        for path, code in sources_of(folder).items():
            found.update(path + ":" + name for name in members_in(code))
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
        for row, bound in sorted(KEPT.items()):
            with self.subTest(row=row):
                uses = re.findall(r"\b%s\b" % bound, code)
                self.assertGreaterEqual(len(uses), 2, "%s: %s declared but never applied"
                                        % (row, bound))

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


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
