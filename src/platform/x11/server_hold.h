#pragma once
// A hold of the X server (GrabServer): while it lasts the server handles the requests of
// this one connection only, so that a check and what it approves (the keys that follow a
// look at the input focus, a read and rewrite of a root property) are one step for every
// other client. It is also the moment every other program on the display waits: another
// client's request goes unanswered until the hold ends.
//
// So a hold is short and always ends: it is let go when the guard goes, on every path (an
// early return, an exception), or earlier by release(). It covers only the last check
// and what that check approves; whatever can be read before it is (the keyboard map, the
// keys held), and waiting for the server to confirm comes after it. It is never taken on
// the program's main thread, whose toolkit talks to the server on a connection of its own
// that the hold would stop (a deadlock until a deadline). A stop from the terminal
// (Ctrl+Z) that comes during a hold waits until the last hold has ended: the process's
// handler of that signal asks deferStop(), which marks it pending, and the guard that ends
// the last hold raises it again. SIGSTOP and a debugger cannot be put off: a process they
// stop in a hold holds the display until it goes on, which is why holds are this short.
//
// Threads: a guard belongs to the thread that owns its connection; holds on several
// connections may overlap, and a pending stop waits for the last of them.
namespace kestrova::x11 {

class Connection;

class ServerHold {
 public:
  // Takes the server: the request is sent at once, and every request of this connection
  // after it runs with the server held.
  explicit ServerHold(Connection& connection);
  // release().
  ~ServerHold();
  ServerHold(const ServerHold&) = delete;
  ServerHold& operator=(const ServerHold&) = delete;

  // Lets the server go (sent at once); then a stop that waited for it, when no other hold
  // runs, is raised again. Further calls do nothing.
  void release();
  bool held() const { return connection_ != nullptr; }

  // For the handler of a terminal stop `signal` (SIGTSTP, SIGTTIN, SIGTTOU), safe in a
  // signal handler: true when a hold runs now, and the stop is then left pending until the
  // last hold ends, which raises `signal` again; false when the process is to stop now.
  static bool deferStop(int signal) noexcept;
  // How many holds run now, in the whole process.
  static int running() noexcept;

 private:
  Connection* connection_;
};

}  // namespace kestrova::x11
