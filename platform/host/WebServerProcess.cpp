/*
 * Runs the program's own binary a second time as the web-server child, joined to the player by a
 * socketpair, and later ends and reaps it. OpenOwnProgram has to succeed first, since the child is
 * executed from the descriptor it stores. StartWebServerProcess then fills a ChildProcess with the
 * pid and the player's end of the channel. StopWebServerProcess uses up the pid but leaves that
 * descriptor open, so closing it is up to the caller.
 */
#include "WebServerProcess.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vemto::host {

namespace {

void LogEnd(pid_t pid, int status) {
  if (WIFEXITED(status))
    std::fprintf(stderr, "vemto-host: web-server process %d exited with %d\n", int(pid),
                 WEXITSTATUS(status));
  else if (WIFSIGNALED(status))
    std::fprintf(stderr, "vemto-host: web-server process %d ended by signal %d\n", int(pid),
                 WTERMSIG(status));
}

// True once the child has ended (and is reaped) within `millis`.
bool WaitForEnd(pid_t pid, int millis) {
  // Polls every 10 ms and counts only the nominal sleeps. With `millis` 0 it looks exactly once;
  // with 25 it looks at 0, 10, 20 and 30 and then gives up.
  for (int waited = 0;; waited += 10) {
    int status = 0;
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      LogEnd(pid, status);
      return true;
    }
    if (done < 0 && errno != EINTR) return true;  // not ours any more
    if (waited >= millis) return false;
    timespec pause{0, 10 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace

bool OpenOwnProgram(OwnProgram* program) {
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  if (n <= 0 || fd < 0) {
    std::perror("vemto-host: cannot open the program for the web-server process");
    if (fd >= 0) close(fd);
    return false;
  }
  program->fd = fd;
  // readlink writes no terminating zero, so the length has to come from `n`.
  program->path.assign(exe, size_t(n));
  return true;
}

bool StartWebServerProcess(const HostOptions& options, const OwnProgram& program,
                           std::chrono::seconds sendBound, ChildProcess* child) {
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
    std::perror("vemto-host: no socketpair for the web-server process");
    return false;
  }
  const timeval bound{static_cast<time_t>(sendBound.count()), 0};
  if (setsockopt(fds[0], SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound) != 0) {
    std::perror("vemto-host: no send bound on the channel to the web-server process");
    close(fds[0]);
    close(fds[1]);
    return false;
  }
  // Everything the child needs is made before fork: between fork and exec
  // only async-signal-safe calls are allowed.
  std::vector<std::string> args = {program.path, "--process-type", "2", "--ipc-fd",
                                   std::to_string(fds[1])};
  if (!options.profileDir.empty()) args.insert(args.end(), {"--profile", options.profileDir});
  if (!options.deviceRoot.empty()) args.insert(args.end(), {"--device-root", options.deviceRoot});
  if (!options.componentsDir.empty())
    args.insert(args.end(), {"--components", options.componentsDir});
  // These pointers lead into the strings of `args`, which must not grow or change from here until
  // exec.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  // Taken before fork, so that the child can tell whether it has already been handed to another
  // parent.
  const pid_t parent = getpid();

  pid_t pid = fork();
  if (pid == 0) {
    // A backstop for the channel closing: the player gone without a word
    // still ends the child, in order (SIGTERM).
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(1);  // the player died before the line above
    // The child's end survives exec; the player's end does not.
    int flags = fcntl(fds[1], F_GETFD);
    if (flags < 0 || fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC) != 0) _exit(1);
    fexecve(program.fd, argv.data(), environ);
    _exit(127);
  }
  // If the player kept this copy open, the child's death would not show as end of file on fds[0].
  close(fds[1]);
  if (pid < 0) {
    std::perror("vemto-host: cannot start the web-server process");
    close(fds[0]);
    return false;
  }
  child->pid = pid;
  child->fd = fds[0];
  std::fprintf(stderr, "vemto-host: web-server process %d started\n", int(pid));
  return true;
}

void StopWebServerProcess(ChildProcess* child, int seconds) {
  if (child->pid <= 0) return;
  pid_t pid = child->pid;
  // Cleared before the signal, so a second stop returns at once and cannot hit an unrelated
  // process that was given the same pid.
  child->pid = -1;
  if (kill(pid, SIGTERM) != 0 && errno == ESRCH) {
    WaitForEnd(pid, 0);
    return;
  }
  if (WaitForEnd(pid, seconds * 1000)) return;
  std::fprintf(stderr, "vemto-host: web-server process %d did not stop in %d s: killed\n", int(pid),
               seconds);
  kill(pid, SIGKILL);
  // SIGKILL cannot be caught; this wait is there to reap the child and log its end.
  WaitForEnd(pid, 60 * 1000);
}

}  // namespace vemto::host
