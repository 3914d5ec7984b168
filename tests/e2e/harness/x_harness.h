#pragma once
// A private X server for end-to-end checks: Xvfb on a display number it picks itself,
// optionally openbox as window manager, client windows with known hints, and XTest
// input. Every process started here is ended by its owner's destructor.
//
// Failures throw std::runtime_error so that tests and benchmarks can both use it.
#include <xcb/xcb.h>

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::testing {

// One child process, ended (SIGTERM, then SIGKILL) and reaped when destroyed.
class ChildProcess {
 public:
  ChildProcess() = default;
  // argv[0] is looked up on PATH. `environment` entries ("NAME=value") are added to ours,
  // replacing ours of the same name.
  // `passFd` (when >= 0) stays open in the child under the same number. The child's
  // standard error goes to `errorFd` when given, else nowhere. With `ownProcessGroup` the
  // child is a process group of its own (see ProgramProcess).
  static ChildProcess spawn(const std::vector<std::string>& argv,
                            const std::vector<std::string>& environment = {}, int passFd = -1,
                            int errorFd = -1, bool ownProcessGroup = false);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // -1 once the process has been reaped (wait(), kill(), terminate()): never a pid to
  // signal then, as kill(-1, ...) reaches every process the caller may signal.
  pid_t pid() const { return pid_; }
  bool running() const;
  // The exit status once the process has ended within `deadline` (set for an idle machine,
  // see patience()); -1 for a signal; none while it still runs.
  std::optional<int> wait(std::chrono::milliseconds deadline);
  // Sends SIGKILL and reaps the process.
  void kill();
  // SIGTERM, a bounded wait, then SIGKILL.
  void terminate();

 private:
  pid_t pid_ = -1;
};

struct XvfbOptions {
  int width = 1280;
  int height = 800;
  // Extensions to switch off, e.g. "XTEST".
  std::vector<std::string> disabledExtensions;
};

class XvfbServer;

// A display name (":N") that no X server serves yet, for a program that must start before
// its server. The number is held the way X servers hold theirs, by the lock file
// /tmp/.XN-lock naming a live process (ours), so no other reservation, and no server
// started on that number without -displayfd, takes it; serve() starts a server there.
// The lock goes when this object does; a server started by serve() must end first.
class UnservedDisplay {
 public:
  UnservedDisplay();
  ~UnservedDisplay();
  UnservedDisplay(const UnservedDisplay&) = delete;
  UnservedDisplay& operator=(const UnservedDisplay&) = delete;

  const std::string& display() const { return display_; }
  // Starts Xvfb on the display; returns once it accepts connections. Call once.
  std::unique_ptr<XvfbServer> serve(XvfbOptions options = {});

 private:
  std::string lockFile_;
  std::string display_;
  bool served_ = false;
};

// Xvfb on a free display number it picks itself. Like a desktop's server it never resets
// when its last client leaves.
class XvfbServer {
 public:
  explicit XvfbServer(XvfbOptions options = {});
  ~XvfbServer() = default;
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // ":N"
  const std::string& display() const { return display_; }
  pid_t pid() const { return process_.pid(); }
  // Ends the server at once (SIGKILL), for connection-loss checks.
  void kill() { process_.kill(); }

 private:
  friend class UnservedDisplay;
  // On `display` (":N") when given, else on a number Xvfb picks.
  XvfbServer(XvfbOptions options, const std::string& display);

  ChildProcess process_;
  std::string display_;
};

// openbox on a running server; the constructor returns once it manages the screen.
class OpenboxSession {
 public:
  explicit OpenboxSession(const std::string& display);
  ~OpenboxSession();
  OpenboxSession(const OpenboxSession&) = delete;
  OpenboxSession& operator=(const OpenboxSession&) = delete;

  // Stops and continues the window manager (SIGSTOP / SIGCONT): while paused it answers
  // nothing, and the server serves every other client. pause() returns once openbox has
  // stopped.
  void pause();
  void resume();

 private:
  std::string display_;
  ChildProcess process_;
};

// The window managers the checks run under, each with the settings it comes with.
enum class WindowManagerKind {
  openbox, fluxbox, icewm, xfwm4, metacity, awesome, marco, jwm, fvwm, dwm, herbstluftwm, i3, spectrwm, bspwm
};
// Its program's name ("openbox", ...).
const char* programOf(WindowManagerKind kind);

// A window manager on a running server, with a home folder of its own (it reads and writes
// nobody's settings) and, for xfwm4, metacity and marco, a private session bus for their settings
// (for bspwm, its key daemon sxhkd with the keys bspwm's example gives). The constructor
// returns once it manages windows mapped from then on.
class WindowManagerSession {
 public:
  // What it starts with: the settings its package ships (herbstluftwm's autostart from
  // /etc/xdg, with rules that float dialogs and focus new windows), or only what it has
  // built in (herbstluftwm: no rules, a new window is not focused and a program's own focus
  // request is refused), as before its autostart has run.
  enum class Settings { shipped, builtIn };
  WindowManagerSession(const std::string& display, WindowManagerKind kind, Settings settings = Settings::shipped);
  ~WindowManagerSession();
  WindowManagerSession(const WindowManagerSession&) = delete;
  WindowManagerSession& operator=(const WindowManagerSession&) = delete;

  WindowManagerKind kind() const { return kind_; }
  // The manager's process, to stop a moment as a loaded machine does; -1 once it ended.
  pid_t pid() const { return process_.pid(); }

 private:
  WindowManagerKind kind_;
  std::string home_;
  ChildProcess bus_;
  ChildProcess keys_;     // bspwm's key daemon
  xcb_connection_t* probeConnection_ = nullptr;  // holds its resource ids for the session's life
  ChildProcess process_;  // ends first
};

struct TestWindowOptions {
  int x = 100;
  int y = 100;
  int width = 400;
  int height = 300;
  std::string title = "kestrova test window";
  std::string wmClass = "kestrova-test";
  // Clients ask for a border as real applications do; a window manager sets the live
  // border to 0 and remembers this one.
  int borderWidth = 1;
  std::optional<int> minWidth = std::nullopt;
  std::optional<int> minHeight = std::nullopt;
  std::optional<uint32_t> pid = std::nullopt;
  // _NET_WM_WINDOW_TYPE by atom name, e.g. "_NET_WM_WINDOW_TYPE_DOCK"; none leaves it unset.
  std::optional<std::string> windowType = std::nullopt;
  // _NET_WM_STATE atoms asked for before mapping, e.g. "_NET_WM_STATE_SKIP_TASKBAR".
  std::vector<std::string> states = {};
  bool map = true;
};

// A client window on its own connection, as an ordinary application would make it.
class TestWindow {
 public:
  // `managed` says whether a window manager runs (then mapping waits until it has made the
  // window its client: framed, WM_STATE set and listed in _NET_CLIENT_LIST_STACKING).
  TestWindow(const std::string& display, TestWindowOptions options, bool managed);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  xcb_window_t id() const { return window_; }
  xcb_connection_t* connection() const { return connection_; }
  // The outer frame in root coordinates (client plus its live border and
  // _NET_FRAME_EXTENTS), x, y, w, h.
  struct Box {
    int x, y, width, height;
    bool operator==(const Box&) const = default;
  };
  Box outerFrame() const;
  Box clientFrame() const;
  void unmap();
  void destroy();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  bool managed_ = false;
  bool destroyed_ = false;
};

// Asks the window manager to iconify a client, as a client's minimize button does.
void iconify(const TestWindow& window);
// Asks the window manager to add or remove (`add` false) up to two _NET_WM_STATE atoms of
// a client, by name, as a maximize button or a pager does.
void changeState(xcb_connection_t* connection, xcb_window_t window, bool add, const std::vector<std::string>& states);
// Whether the client's _NET_WM_STATE holds every one of these atoms.
bool hasStates(xcb_connection_t* connection, xcb_window_t window, const std::vector<std::string>& states);

// The same readings for any client window, on any connection.
TestWindow::Box clientFrameOf(xcb_connection_t* connection, xcb_window_t window);
TestWindow::Box outerFrameOf(xcb_connection_t* connection, xcb_window_t window);

// Synthesized input through XTest on a connection of its own.
class XTestInput {
 public:
  explicit XTestInput(const std::string& display);
  ~XTestInput();
  XTestInput(const XTestInput&) = delete;
  XTestInput& operator=(const XTestInput&) = delete;

  void press(uint8_t keycode);
  void release(uint8_t keycode);
  void tap(uint8_t keycode) {
    press(keycode);
    release(keycode);
  }
  // Moves the pointer to (x, y) as a mouse would: relative steps from where it is.
  void movePointer(int x, int y);
  // Puts the pointer at (x, y) in one absolute motion, which no device makes: only for
  // checks of how the event tap reads a single motion.
  void warpPointer(int x, int y);
  // Waits until the server has handled every request sent so far.
  void sync();
  // The keycode whose symbols (any level) include `keysym`; throws when none does.
  uint8_t keycodeFor(uint32_t keysym);
  xcb_connection_t* connection() const { return connection_; }

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// Gives the keyboard these layouts (setxkbmap -layout, e.g. "us,ru") and locks `group`
// (from 0), as a user's layout switch does; throws when the server refuses.
void useKeyboardLayouts(const std::string& display, const std::string& layouts, int group);
// The keyboard's layout group in effect now (from 0); -1 when the server does not tell.
int keyboardGroup(xcb_connection_t* connection);

// The atom of a name (interned if new); XCB_ATOM_NONE when the server does not answer.
xcb_atom_t internAtom(xcb_connection_t* connection, const char* name);
// The 32-bit values (windows, atoms, cardinals) of a window's property of that type; empty
// when it is unset or of another type or format.
std::vector<uint32_t> property32(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
                                 xcb_atom_t type);
// The window the window manager names active (_NET_ACTIVE_WINDOW); XCB_NONE when unset.
xcb_window_t activeWindow(xcb_connection_t* connection);
// The window the X server sends keys to now (XCB_NONE or PointerRoot when no window holds
// the input focus).
xcb_window_t inputFocus(xcb_connection_t* connection);
// Whether the window is mapped and all its ancestors are.
bool viewable(xcb_connection_t* connection, xcb_window_t window);
// Whether client `over` is stacked above client `under` as the server shows them (their
// frames' order among the root's children): not every manager keeps a stacking list
// (dwm), nor lists it from the bottom up (jwm).
bool stackedAbove(xcb_connection_t* connection, xcb_window_t over, xcb_window_t under);
// A 32-bit cardinal property of a window (_NET_WM_DESKTOP, _NET_CURRENT_DESKTOP on the root);
// nullopt when unset.
std::optional<uint32_t> cardinal(xcb_connection_t* connection, xcb_window_t window, const char* property);
// Asks the window manager to put a client on a desktop, as a pager (wmctrl -t) does; returns
// without waiting for the move.
void moveToDesktop(xcb_connection_t* connection, xcb_window_t window, uint32_t desktop);
// Asks the window manager to count a client active, as a pager does; `current` is the
// window the asker counts active now. Returns without waiting for the manager.
void askActive(xcb_connection_t* connection, xcb_window_t window, xcb_window_t current);
// The test's own look at whether another client holds the keyboard: a trial grab, let go in
// the same round trip, refused as taken (the program never asks so).
bool keyboardGrabbedByAnother(xcb_connection_t* connection);
// The same without a focus event anywhere: a grab on a window never shown, refused as taken
// while any grab holds the keyboard and as not viewable while none does.
bool keyboardHeldQuietly(xcb_connection_t* connection);

// What a user types into: a real xterm at the top left, over most of the screen, writing
// every line it gets to a file (through cat). Checks that the program takes no key type
// here and compare the file with what they typed.
class TypingTerminal {
 public:
  // Returns once the terminal's window is viewable; throws when it does not come.
  TypingTerminal(const std::string& display, std::filesystem::path file);
  TypingTerminal(const TypingTerminal&) = delete;
  TypingTerminal& operator=(const TypingTerminal&) = delete;

  xcb_window_t window() const { return window_; }
  // The lines it has received so far.
  std::string received() const;

 private:
  std::filesystem::path file_;
  ChildProcess process_;
  xcb_window_t window_ = XCB_NONE;
};

// A new client in a closed client's slot, as the X server hands it to whoever connects
// next: a window of the same id as the closed client's `window`, taking keys and
// recording them. The server gives the lowest free slot, so the lower free ones are taken
// first (and held while this lives). Throws when the slot is not free.
class SlotHeir {
 public:
  // With `withWindow` false it only takes the slot (see handOn).
  SlotHeir(const std::string& display, xcb_window_t window, bool withWindow = true);
  ~SlotHeir();
  SlotHeir(const SlotHeir&) = delete;
  SlotHeir& operator=(const SlotHeir&) = delete;

  // Its window: `window`'s id when that id came back.
  xcb_window_t id() const { return window_; }
  // Lets the closed client's slot go again, the lower ones still held, so that the next
  // client to connect (a real application started now) gets it and `window`'s id.
  void handOn();
  xcb_connection_t* connection() const { return connection_; }
  // Maps the window and gives it the input focus.
  void mapAndFocus();
  // The key presses the window received so far.
  int keyPresses();

 private:
  std::vector<xcb_connection_t*> held_;
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  int keyPresses_ = 0;
};

// The key presses a window receives, read on a connection of its own (any number of
// clients may read a window's keys).
class KeyPresses {
 public:
  KeyPresses(const std::string& display, xcb_window_t window);
  ~KeyPresses();
  KeyPresses(const KeyPresses&) = delete;
  KeyPresses& operator=(const KeyPresses&) = delete;

  // The key codes pressed since the last call, up to everything the server has handled.
  std::vector<uint8_t> take();

 private:
  xcb_connection_t* connection_ = nullptr;
};

// Pointer motion as a mouse makes it: relative steps from wherever the pointer is.
class RelativePointer {
 public:
  explicit RelativePointer(const std::string& display);
  ~RelativePointer();
  RelativePointer(const RelativePointer&) = delete;
  RelativePointer& operator=(const RelativePointer&) = delete;

  // Where the pointer is, in root coordinates.
  std::pair<int, int> position();
  void moveBy(int dx, int dy);
  // Relative steps of at most `step` pixels along each axis until the pointer reaches
  // (x, y) or stops moving (held at a screen edge).
  void travelTo(int x, int y, int step = 40);
  // Waits until the server has handled every request sent so far.
  void sync();

 private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// The window tree as another client sees it.
class WindowTree {
 public:
  explicit WindowTree(const std::string& display);
  ~WindowTree();
  WindowTree(const WindowTree&) = delete;
  WindowTree& operator=(const WindowTree&) = delete;

  struct Found {
    xcb_window_t window;
    bool insideTray;  // a window of class `trayClass` is among its ancestors
    bool overrideRedirect;
  };
  // Every viewable window with this WM_CLASS class.
  std::vector<Found> viewable(const std::string& windowClass, const std::string& trayClass = "trayer");
  // The window's title (_NET_WM_NAME, else WM_NAME).
  std::string title(xcb_window_t window);
  // The class half of the window's WM_CLASS; empty when it has none.
  std::string windowClass(xcb_window_t window);
  // The window in root coordinates: x, y, width, height.
  TestWindow::Box rootBox(xcb_window_t window);
  // Whether a client owns the selection of that name.
  bool selectionOwned(const std::string& selection);
  // Asks a window to close as the close button in a window manager's frame does
  // (WM_DELETE_WINDOW).
  void askToClose(xcb_window_t window);
  xcb_connection_t* connection() const { return connection_; }

 private:
  void walk(xcb_window_t window, bool insideTray, const std::string& windowClass, const std::string& trayClass,
            std::vector<Found>& out);

  xcb_connection_t* connection_ = nullptr;
  xcb_window_t root_ = 0;
};

// The program under test with its standard output and error in files of `folder`;
// killed and reaped when destroyed if it still runs. It inherits this process's
// environment without KESTROVA_ variables and without the names `environment` sets.
class ProgramProcess {
 public:
  // With `ownProcessGroup` the program is a process group of its own, which this process,
  // its parent, keeps from being orphaned: the kernel discards a stop from the terminal
  // (SIGTSTP, SIGTTIN, SIGTTOU) sent to an orphaned group, and the group the tests run in
  // is one when whatever started them has gone on (a detached run, a CI runner's step).
  ProgramProcess(const std::string& executable, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const std::string& folder,
                 bool ownProcessGroup = false);
  ~ProgramProcess();
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  pid_t pid() const { return pid_; }
  void signal(int number);
  // The exit status once the program has ended within the deadline (set for an idle
  // machine, see patience()); -1 for a signal.
  std::optional<int> wait(std::chrono::milliseconds deadline = std::chrono::seconds(20));
  std::string out() const;
  std::string err() const;
  // Whether the program's log (its standard error) comes to hold `line`, at least `times`
  // times, within `deadline` (stretched by patience()): a running program writes its log
  // through a thread of its own, so a line may come after what its windows, its control
  // socket or the clients it served already show.
  bool logsSoon(const std::string& line, std::size_t times = 1,
                std::chrono::milliseconds deadline = std::chrono::seconds(10)) const;

 private:
  std::string out_, err_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Whether the process is stopped (by a signal or a tracer), as /proc tells it.
bool processStopped(pid_t pid);
// Whether the server answers a request of `connection` within `deadline`: it does not
// while another client holds it (GrabServer).
bool serverAnswers(xcb_connection_t* connection, std::chrono::milliseconds deadline);

// How many times longer than on an idle machine a step of another process may take now:
// the threads that wanted a processor over the last minute (the load average), or the
// other threads that want one now when more, per processor this process may run on, at
// least 1 and at most 16.
double machineSlowdown();
// A deadline set for an idle machine, stretched by machineSlowdown(): what a check waits
// for comes that much later on a machine busy with other work (the suite's own checks
// beside it, other builds), and a wait that ends when its event comes costs nothing more.
std::chrono::milliseconds patience(std::chrono::milliseconds idle);

// Runs `poll` until it returns true or `deadline` (set for an idle machine, stretched by
// patience() while it waits) passes; a readiness wait for things that another process
// does, never used to assert durations.
bool waitFor(const std::function<bool()>& poll, std::chrono::milliseconds deadline = std::chrono::seconds(10));

// One command line to the program's test control socket; the answer without its final
// newline, or "" when nothing answers.
std::string controlRequest(const std::string& socketPath, const std::string& line);

}  // namespace kestrova::testing
