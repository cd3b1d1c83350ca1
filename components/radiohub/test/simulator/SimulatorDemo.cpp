// Runs the module on a pseudo-terminal by hand: prints the terminal's path,
// shows each command the other side writes, and sends every line typed on
// standard input as a line of the module ("Connected", a scan result, ...).
// End of input prints the timed log of every command and stops.
#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>

#include "ModuleSimulator.h"

int main() {
  vemto::radiohub::test::ModuleSimulator module;
  std::printf("%s\n", module.TerminalPath().c_str());
  std::fflush(stdout);

  std::atomic<bool> done{false};
  std::thread shower([&] {
    size_t shown = 0;
    while (!done) {
      if (!module.WaitForCommands(shown + 1, 200)) continue;
      const auto commands = module.Commands();
      for (; shown < commands.size(); ++shown) std::printf("> %s\n", commands[shown].text.c_str());
      std::fflush(stdout);
    }
  });
  std::string line;
  while (std::getline(std::cin, line)) module.Send(line);
  done = true;
  shower.join();

  const auto commands = module.Commands();
  const int64_t start = commands.empty() ? 0 : commands.front().atMicroseconds;
  for (const auto& command : commands)
    std::printf("%10.3f ms  %s\n", (command.atMicroseconds - start) / 1000.0, command.text.c_str());
  return 0;
}
