// The program at its hold of the X server, for the checks of a stop from the terminal: it
// handles the stop signals with the program's own handler and holds the server of $DISPLAY
// with the program's own guard, as it is told over the socket whose descriptor is its
// argument:
//   h  takes the server; answers H once the server has answered inside the hold
//   r  lets it go; answers R after
//   q  ends
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/shell/terminal_stop.h"
#include "platform/x11/connection.h"
#include "platform/x11/server_hold.h"

int main(int argc, char** argv) {
  using namespace kestrova;
  if (argc != 2) return 2;
  const int socket = std::atoi(argv[1]);
  // As an interactive shell starts a program, whatever the test runner ignores.
  for (const int signal : {SIGTSTP, SIGTTIN, SIGTTOU}) std::signal(signal, SIG_DFL);
  app::catchTerminalStops();
  const auto connection = x11::Connection::open();
  if (!connection) return 1;
  std::unique_ptr<x11::ServerHold> hold;
  const auto answer = [&](char c) { return ::write(socket, &c, 1) == 1; };
  for (char command = 0; ::read(socket, &command, 1) == 1;) {
    if (command == 'h' && !hold) {
      hold = std::make_unique<x11::ServerHold>(*connection);
      if (connection->sync(std::chrono::seconds(10)) != x11::ReplyStatus::ok || !answer('H')) return 1;
    } else if (command == 'r' && hold) {
      hold.reset();
      if (!answer('R')) return 1;
    } else if (command == 'q') {
      return 0;
    } else {
      return 3;
    }
  }
  return 4;
}
