// A check run in a forked child, for what a test may do only to a process
// of its own (a network or mount namespace, a mount): the child makes its
// world with `setUp` (false: it cannot be had here), then `check` answers
// what went wrong, nothing when nothing did.
#ifndef VEMTO_CHILDCHECK_H
#define VEMTO_CHILDCHECK_H

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace vemto::test {

enum class ChildOutcome { Passed, Failed, Unavailable };

struct ChildResult {
  ChildOutcome outcome;
  std::string fault;
};

inline ChildResult RunInChild(const std::function<bool()>& setUp,
                              const std::function<std::string()>& check) {
  constexpr int kUnavailable = 77;
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return {ChildOutcome::Failed, "no pipe"};
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    return {ChildOutcome::Failed, "no child"};
  }
  if (child == 0) {
    ::close(pipeEnds[0]);
    if (!setUp()) ::_exit(kUnavailable);
    const std::string fault = check();
    (void)!::write(pipeEnds[1], fault.data(), fault.size());
    ::_exit(fault.empty() ? 0 : 1);
  }
  ::close(pipeEnds[1]);
  std::string fault;
  char buffer[512];
  ssize_t n = 0;
  while ((n = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) fault.append(buffer, size_t(n));
  ::close(pipeEnds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return {ChildOutcome::Failed, "the child did not exit: " + fault};
  if (WEXITSTATUS(status) == kUnavailable) return {ChildOutcome::Unavailable, fault};
  return {WEXITSTATUS(status) == 0 ? ChildOutcome::Passed : ChildOutcome::Failed, fault};
}

}  // namespace vemto::test

#endif
