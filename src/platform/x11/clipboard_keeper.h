#pragma once
// The clipboard after the program's end. What the program still offers when it ends (the
// user's clipboard it gave back, and the dictated texts windows are still owed) would
// empty with its X connection; a keeper serves it on instead. The keeper is the program's
// own executable (/proc/self/exe, never one found on PATH) started again with
// kClipboardKeeperArgument: a process with an X connection per selection and nothing else
// of the program's (no instance lock or socket, no toolkit, no configuration), which
// serves the selections through SelectionServer by the same rules the program serves
// them by (SelectionOffer) until another client takes them.
//
// What it keeps travels through a sealed memfd, never a file another process could open,
// and is at most kMaxKeptBytes. A dictated text goes to its window until fetched or until
// its right ends (rightsEnd); everyone else gets the user's clipboard. PRIMARY is kept only
// while a window is owed a text from it, and let go once none is (no clipboard manager
// keeps PRIMARY, and a program's selection ends with it). The keeper ends when another
// client owns every selection it kept, when nothing is left to offer, and when its X
// server ends. It logs what it keeps by types and sizes, never the text.
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/stt/selection_offer.h"

namespace kestrova::x11 {

// The argument that makes the executable a keeper (fed by the program itself: the kept
// selections on descriptor 3, its readiness told on descriptor 4).
inline constexpr std::string_view kClipboardKeeperArgument = "--keep-clipboard";

// The most a keeper keeps, counting each buffer once: as much as the program sends in all
// incremental transfers together.
inline constexpr std::size_t kMaxKeptBytes = 512u << 20;

// What a keeper serves: each selection as the program offered it at its end (none: not
// kept), with the dictated texts still owed.
struct KeptSelections {
  std::optional<SelectionOffer> clipboard;
  std::optional<SelectionOffer> primary;
  // When the windows' right to their dictated texts ends (the monotonic clock, which every
  // process of the machine shares).
  std::chrono::steady_clock::time_point rightsEnd{};

  // Nothing anyone is owed or offered.
  bool empty() const;
  // The bytes kept, each buffer once.
  std::size_t bytes() const;
};

// Whether a window is still owed a dictated text from `offer`: one whose paste has not
// landed and was not given up (SelectionOffer::Claim::owed()), or still asks.
bool owesAText(const SelectionOffer& offer);

// Keeps `kept` within `limit` bytes: the types that are not text go, last offered first,
// until it fits; when the texts alone do not, nothing is kept. The names (with sizes) of
// the types left out.
std::vector<std::string> boundKept(KeptSelections& kept, std::size_t limit = kMaxKeptBytes);

// The kept selections written to `fd` and read back from it: a buffer shared by several
// types stays one buffer. Reading refuses anything but a whole, well-formed record of at
// most kMaxKeptBytes of data.
bool writeKeptSelections(int fd, const KeptSelections& kept);
std::optional<KeptSelections> readKeptSelections(int fd);

// Starts a keeper serving `kept` and waits until it owns every selection it keeps; its
// process id then. None (logged) when it could not start or did not own them within
// `within`: it is ended then. `executable` is for checks that start a keeper from a
// program of their own; the program starts itself.
std::optional<pid_t> startClipboardKeeper(const KeptSelections& kept, std::chrono::milliseconds within,
                                          const char* executable = "/proc/self/exe");

// The keeper's process, started with kClipboardKeeperArgument: reads what it keeps, owns
// and serves it on $DISPLAY until the end above. Its exit status: 0 after serving, 1 when
// it could own nothing, 2 when it was not given a record to keep.
int runClipboardKeeper();

}  // namespace kestrova::x11
