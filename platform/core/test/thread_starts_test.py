"""Every place in the shipped code that starts a thread handles a start that
fails (the process's or the user's limit of threads): the work it was for
fails or waits, the process stays up, and a later start may try again. This
lists the places from the sources and fails on one that is not in the table
below, which says what each does; a new place is added once it handles the
failure. Test programs aside.

A start is any form that makes a thread run: a std::thread or std::jthread
made with a function (a temporary, a named variable with parentheses or
braces, assigned, returned, made with new or make_unique/make_shared), one
put in place in a container or optional of threads (emplace), std::async,
the C, NSPR, platform and kernel calls, and work the library or the
compiler hands to threads of its own (a parallel algorithm, an OpenMP
region, a timer that notifies on a new thread). A thread made empty, moved, or
only named (std::thread::id, a parameter, a function that returns one) is no
start; neither is a definition or declaration of a starting function."""
import os
import re
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tools", "sourceguard"))
from sourcetext import (arguments, code_of, declares_parameters, line_at,  # noqa: E402
                        read_code, shipped_sources)

TREES = ("components", "platform", "bootwatch", "board-tools", "kernel")

# path: (starts, what happens when one fails)
HANDLED = {
    "platform/core/src/threads/ThreadImpl.cpp":
        (1, "NS_ERROR_RESOURCES_SPENT to the creator; nothing kept"),
    "platform/core/src/threads/ThreadUtils.cpp":
        (2, "NS_NewNamedThread and NS_NewThread: the creator's error (ThreadImpl)"),
    "platform/core/src/threads/ThreadManager.cpp":
        (1, "the creator's error (ThreadImpl)"),
    "platform/core/src/threads/SharedThreadPool.cpp":
        (1, "the pool is not made: the caller gets the start's error; the next tries again"),
    "platform/core/src/threads/TimerThread.cpp":
        (1, "the timer is not armed (NS_ERROR_RESOURCES_SPENT); the next one tries again"),
    "platform/core/src/services/ZipArchiveCache.cpp":
        (1, "the answer stands, no parse is kept; the next parse tries again"),
    "platform/services/src/ipc/Channel.cpp":
        (1, "Start answers false: no link to the other process"),
    "platform/services/src/ipc/PrefLink.cpp":
        (1, "the other process's change is not run; its writer is answered "
            "NS_ERROR_RESOURCES_SPENT"),
    "platform/services/src/standins/SerialAdapter.cpp":
        (1, "Open or SetMode answers NS_ERROR_RESOURCES_SPENT and changes nothing"),
    "platform/host/main.cpp":
        (1, "the signal thread's start is tried again with growing pauses; past the last "
            "try an orderly shutdown, exit code 1 (the player starts a web-server process "
            "again)"),
    "platform/host/WebServerKeeper.cpp":
        (1, "logged: the web-server process runs once, as without a keeper"),
    "components/webserver/src/tls/HandshakeProbe.cpp":
        (1, "the certificate is not proven: an install is refused, a start serves the "
            "internal certificate; the next try starts again"),
    "components/webserver/src/server/nsWebserverThread.cpp":
        (1, "one maker for every worker: at start the server opens its listeners without "
            "idle workers; for a connection it waits for a worker as when all are busy, "
            "refused only with no worker at all"),
    "components/webserver/src/idle/IdlePoller.cpp":
        (1, "parking refused: the connection keeps its worker"),
    "components/webserver/src/udp/nsWebserverUDPSocket.cpp":
        (1, "AsyncListen answers NS_ERROR_RESOURCES_SPENT, not listening"),
    "components/webserver/src/transport/nsWebserverSocket.cpp":
        (1, "AsyncListen answers NS_ERROR_RESOURCES_SPENT, not listening"),
    "components/webserver/src/transport/nsWebserverSocketTransportCloser.cpp":
        (1, "the connection is closed at once instead of after its peer"),
    "components/scroller/src/scroll/ScrollControl.cpp":
        (1, "Launch answers NS_ERROR_RESOURCES_SPENT and gives the device back"),
    "components/radiohub/src/engine/EngineThread.cpp":
        (1, "the event fails; the next one tries again"),
    "components/devicesettings/src/system/RebootRequest.cpp":
        (1, "the tool is reaped by the next request"),
    "kernel/jackport_gpio/src/jackport_driver.c":
        (1, "the probe fails with the thread's error; nothing is registered"),
}

THREAD = r"std\s*::\s*j?thread\b(?!\s*::)"
# Calls that start a thread whatever their arguments.
CALLS = re.compile(r"(?:(?<![\w:])::\s*|(?<![\w.>:]))"
                   r"(?:pthread_create|thrd_create|clone3?|PR_CreateThread|PR_CreateThreadPool|"
                   r"NS_NewNamedThread|NS_NewThread|kthread_run|kthread_create\w*)\s*\(|"
                   r"\bThreadImpl\s*::\s*Create\s*\(|\bstd\s*::\s*async\s*\(|"
                   r"(?:->|\.)\s*New(?:Named)?Thread\s*\(")
# Work handed to threads the library or the compiler starts: a parallel
# algorithm, an OpenMP region, a timer that notifies on a new thread.
IMPLICIT = re.compile(r"\bstd\s*::\s*execution\s*::\s*par(?:_unseq)?\b|"
                      r"^[ \t]*#[ \t]*pragma[ \t]+omp[ \t]+(?:parallel|task)\b|\bSIGEV_THREAD\b",
                      re.M)
# What may come between a call's name and its arguments where it is defined
# or declared rather than called: a return type.
RETURN_TYPE = re.compile(r"(?:^|[;{}])\s*(?:static\s+|inline\s+|extern\s+)*"
                         r"[A-Za-z_][\w:<>]*[\s*&]+(?:\w+\s*::\s*)*$")
# Names that stand for a thread type, and those of containers of threads.
ALIAS = re.compile(r"\busing\s+(\w+)\s*=\s*(%s)\s*;|\btypedef\s+(%s)\s+(\w+)\s*;"
                   % ((THREAD,) * 2))


def thread_type(aliases):
    return r"(?:%s)" % "|".join([THREAD] + [r"\b%s\b" % re.escape(a) for a in sorted(aliases)])


def aliases_in(code):
    return {m.group(1) or m.group(4) for m in ALIAS.finditer(code)}


def holders_in(code, aliases):
    """The names of variables and members that hold threads made in place:
    containers, optionals, arrays of them."""
    holder = re.compile(r"<[^<>;()]*?%s\s*(?:,[^<>;]*)?>(?:\s*>)*\s*[*&]*\s*(\w+)"
                        % thread_type(aliases))
    return {m.group(1) for m in holder.finditer(code)}


def starts_in(code, aliases=frozenset(), holders=frozenset()):
    """The line of each thread start in code (comments and strings blanked)."""
    kind = thread_type(aliases)
    lines = []

    def made_with(at):
        """Arguments at an opening bracket that make a running thread: some,
        and not only another thread moved in."""
        args = arguments(code, at)
        return bool(args and args.strip()) and not re.match(r"\s*std\s*::\s*move\s*\(", args)

    # A thread made as a value: std::thread(f), std::thread{f}, new std::thread(f).
    for m in re.finditer(r"(?<![\w:<,])(%s)\s*[({]" % kind, code):
        if made_with(m.end() - 1):
            lines.append(line_at(code, m.start()))
    # A named one: std::thread t(f); std::thread t{f}; each of
    # std::thread a(f), b(g); a function returning one (its parameters, or
    # the body after them) is none.
    for m in re.finditer(r"(?<![\w:<,])(%s)\s*[*&]?\s*(\w+)\s*([({])" % kind, code):
        at = m.end() - 1
        while True:
            args = arguments(code, at)
            if args is None:
                break
            after = code[at + len(args) + 2:].lstrip()
            if code[at] == "(" and (declares_parameters(args) or
                                    after.startswith(("{", "const", "noexcept", "->"))):
                break
            if made_with(at):
                lines.append(line_at(code, at))
            more = re.match(r"\s*,\s*[*&]?\s*\w+\s*([({])", code[at + len(args) + 2:])
            if not more:
                break
            at = at + len(args) + 2 + more.end() - 1
    # Made by a smart pointer's maker.
    for m in re.finditer(r"\bmake_(?:unique|shared)\s*<\s*%s\s*>\s*\(" % kind, code):
        if made_with(m.end() - 1):
            lines.append(line_at(code, m.start()))
    # Put in place in a holder of threads (one passed ready-made is counted
    # where it is made).
    if holders:
        place = re.compile(r"\b(?:%s)\s*(?:\.|->)\s*(?:emplace\w*|try_emplace)\s*\("
                           % "|".join(re.escape(h) for h in sorted(holders)))
        for m in place.finditer(code):
            args = arguments(code, m.end() - 1)
            if made_with(m.end() - 1) and not re.match(r"\s*%s\s*[({]" % kind, args):
                lines.append(line_at(code, m.start()))
    for m in IMPLICIT.finditer(code):
        lines.append(line_at(code, m.start()))
    # The calls, unless defined or declared here.
    for m in CALLS.finditer(code):
        args = arguments(code, m.end() - 1) or ""
        before = code[max(0, m.start() - 200):m.start()]
        if declares_parameters(args) and RETURN_TYPE.search(before):
            continue
        lines.append(line_at(code, m.start()))
    return sorted(lines)


def tree_starts(root):
    """path: lines of its starts, over the shipped sources of root. Aliases
    and holders are gathered from every file first: a member declared in a
    header is filled in its source file."""
    codes = {os.path.relpath(path, root): read_code(path) for path in shipped_sources(root, TREES)}
    aliases = set().union(*(aliases_in(code) for code in codes.values()))
    holders = set().union(*(holders_in(code, aliases) for code in codes.values()))
    found = {}
    for path, code in codes.items():
        lines = starts_in(code, aliases, holders)
        if lines:
            found[path] = lines
    return found


def scan(code):
    """The starts of one piece of code on its own, as the tree's scan finds
    them."""
    aliases = aliases_in(code)
    return starts_in(code, aliases, holders_in(code, aliases))


class ThreadStartsTest(unittest.TestCase):
    maxDiff = None

    def test_every_place_that_starts_a_thread_is_known_to_handle_a_failed_start(self):
        found = tree_starts(ROOT)
        where = "\n".join("%s:%d" % (path, line) for path in sorted(found) for line in found[path])
        self.assertEqual({path: starts for path, (starts, _) in HANDLED.items()},
                         {path: len(lines) for path, lines in found.items()}, where)


class TheScanFindsEveryForm(unittest.TestCase):
    """The scan itself: each form of a start is found, on the line it begins,
    and what only looks like one is not."""

    STARTS = [
        "std::thread([] { Work(); }).detach();",
        "std::thread t([] { Work(); });",
        "std::thread t{[] { Work(); }};",
        "std::thread t(&Worker::Run, this);",
        "std::thread t(\n    [this] {\n      Run();\n    });",
        "std::thread t(Work), u;",
        "auto t = std::thread(Work);",
        "mThread = std::thread([this] { Run(); });",
        "return std::thread(Work);",
        "std::thread* t = new std::thread(Work);",
        "auto t = std::make_unique<std::thread>(Work);",
        "auto t = std::make_shared<std::thread>(Work);",
        "std::jthread t([](std::stop_token) {});",
        "auto t = std::jthread(Work);",
        "std::thread ts[] = {std::thread(Work)};",
        "std::vector<std::thread> workers;\nworkers.emplace_back(Work);",
        "std::vector<std::thread> workers;\nworkers.emplace_back([] { Work(); });",
        "std::list<std::jthread> ts;\nts.emplace_front(Work);",
        "std::optional<std::thread> t;\nt.emplace(Work);",
        "std::map<int, std::thread> byId;\nbyId.try_emplace(1, Work);",
        "std::unique_ptr<std::vector<std::thread>> p;\np->emplace_back(Work);",
        "using Worker = std::thread;\nWorker w(Work);",
        "using Worker = std::thread;\nstd::vector<Worker> ws;\nws.emplace_back(Work);",
        "auto f = std::async(std::launch::async, Work);",
        "auto f = std :: async(Work);",
        "pthread_create(&id, nullptr, Run, this);",
        "if (::pthread_create(&id, &attr, Run, this) != 0) return;",
        "thrd_create(&t, Run, nullptr);",
        "PRThread* t = PR_CreateThread(PR_USER_THREAD, Run, this, PR_PRIORITY_NORMAL,\n"
        "    PR_GLOBAL_THREAD, PR_JOINABLE_THREAD, 0);",
        "rv = NS_NewNamedThread(\"name\", getter_AddRefs(thread));",
        "rv = NS_NewThread(getter_AddRefs(thread));",
        "rv = manager->NewThread(0, 0, getter_AddRefs(thread));",
        "rv = manager->NewNamedThread(name, 0, getter_AddRefs(thread));",
        "rv = ThreadImpl::Create(name, nullptr, 0, nullptr, getter_AddRefs(t));",
        "task = kthread_run(Loop, state, \"name\");",
        "task = kthread_create(Loop, state, \"name\");",
        "pid = clone(Child, stack, CLONE_THREAD | CLONE_VM, arg);",
        "PRThreadPool* pool = PR_CreateThreadPool(1, 4, 0);",
        "std::for_each(std::execution::par, v.begin(), v.end(), Work);",
        "#pragma omp parallel for\nfor (int i = 0; i < n; ++i) Work(i);",
        "event.sigev_notify = SIGEV_THREAD;",
    ]

    NOT_STARTS = [
        "std::thread mThread;",
        "std::thread t{};",
        "std::thread t = std::thread();",
        "mThread = std::move(other);",
        "std::thread t(std::move(other));",
        "workers.emplace_back(std::move(t));",
        "std::vector<std::thread> workers;\nworkers.reserve(4);",
        "std::vector<int> sizes;\nsizes.emplace_back(4);",
        "std::thread::id creator = std::this_thread::get_id();",
        "unsigned cores = std::thread::hardware_concurrency();",
        "void Join(std::thread& aThread);",
        "std::thread StartSignalThread(const sigset_t& signals, std::atomic<bool>* stop) {\n}",
        "std::thread MakeWorker(int aIndex);",
        "nsresult NS_NewNamedThread(const char* name, nsIThread** result,\n"
        "                           nsIRunnable* initialEvent = nullptr);",
        "nsresult ThreadImpl::Create(const char* name, nsIRunnable* initialEvent) {\n}",
        "// std::thread([] {}).detach();",
        "/* pthread_create(&id, nullptr, Run, this); */",
        "Log(\"std::thread t(Work);\");",
        "mObject.clone(x);",
        "mThreadCount = std::max(1, count);",
    ]

    def test_each_form_of_a_start_is_found(self):
        for snippet in self.STARTS:
            with self.subTest(snippet=snippet):
                self.assertEqual(1, len(scan(code_of(snippet))), snippet)
        self.assertEqual([1, 1], scan(code_of("std::thread a(Work), b([] { Work(); });")))

    def test_what_only_looks_like_a_start_is_not_one(self):
        for snippet in self.NOT_STARTS:
            with self.subTest(snippet=snippet):
                self.assertEqual([], scan(code_of(snippet)))


if __name__ == "__main__":
    ROOT = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
