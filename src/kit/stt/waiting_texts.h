#pragma once
// The dictated texts that have not gone in yet, each with the window it belongs to and the
// place it was spoken (TakePlace: the tab or file the window showed, followed through the
// window's own events), in the order they were spoken. A text waits here from the moment it
// could not go in (the user worked in another window or another tab, another program held
// the keyboard) until it goes in or the user drops it: it never expires. It goes in by
// itself only where it was spoken: once the user is back in its window showing its place,
// before the user's first key there since that return (the hotkey up, no menu and no other
// program's keyboard grab open), the oldest of that place's texts first and one paste at a
// time; a text whose window closed, or that the user's key came before, waits for the next
// return or for Paste Previous Dictation, which takes the oldest text that waits.
//
// A plain value: it reads no clock and asks no window system; the caller says where the
// focus is and hands on what the window's follower published. The list is bounded by count
// and by size; what a bound drops is answered, so that the caller can tell it.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/stt/take_place.h"
#include "kit/stt/window_presence.h"

namespace kestrova {

// What is left of a text whose typing stopped part way as the user went elsewhere.
struct TypedRest {
  std::string whole;  // the text as it was to go in
  std::string rest;   // what did not go in (WaitingTexts::restOf())
  std::size_t typed = 0, total = 0;  // characters typed, of how many

  bool operator==(const TypedRest&) const = default;
};

class WaitingTexts {
 public:
  using Window = std::uint32_t;
  using Strategy = SpeechToTextConfiguration::InjectStrategy;

  // At most this many texts wait, and at most this many bytes of text in all: a 300-word
  // passage is some 2 KB, so the bounds are met only by a user who dictates on and on and
  // never goes back.
  static constexpr std::size_t maximumCount = 32;
  static constexpr std::size_t maximumBytes = 256 * 1024;

  struct Text {
    std::uint64_t id = 0;  // given in the order added, from 1
    std::string text;
    std::optional<Window> window;  // none: the take knew no window
    Strategy strategy = Strategy::pasteAndRestore;
    // Where it was spoken; none: its window was not followed, and any title will do.
    std::optional<TakePlace> place = std::nullopt;
    bool windowClosed = false;  // its window is gone: only Paste Previous Dictation takes it
    bool goingIn = false;       // a paste of it runs now
    // Of the rest of a text whose typing stopped part way as the user went elsewhere, the
    // whole text (empty for any other text): the rest goes on from where the typing stopped,
    // with nothing set before it, and Paste Previous Dictation holds the whole text.
    std::string whole = {};

    bool isRest() const { return !whole.empty(); }

    // The title that names its place now; "" when none is known.
    std::string placeName() const { return place && place->title() ? *place->title() : std::string(); }

    bool operator==(const Text&) const = default;
  };

  // Where the user is now.
  struct Focus {
    std::optional<Window> window;  // the window with the keyboard focus; none: unknown or none
    bool hotkeyDown = false;       // a take records or the dictation hotkey is down
    bool menuOpen = false;         // this program's menu holds the keyboard
    bool otherGrab = false;        // another program holds the keyboard (a launcher, a locker)
    // The user pressed a key in the window since the focus came back to it (for a text
    // whose place is not followed).
    bool keyFirst = false;
    // The user's keys in the window so far, as its follower counted them; none: not known.
    // A text whose place is followed counts them from its own return.
    std::optional<std::uint64_t> keys = std::nullopt;

    bool operator==(const Focus&) const = default;
  };

  // Adds a text at the end; a blank one is not kept. Answers the texts the bounds drop to
  // make room, oldest first: never one that is going in, and never the new one while an
  // older one can go instead.
  // `whole`: `text` is the rest of that text (Text::whole).
  std::vector<Text> add(std::string text, std::optional<Window> window, Strategy strategy,
                        std::optional<TakePlace> place = std::nullopt, std::string whole = {});
  // Text `id`'s typing stopped part way again: what is left of it (restOf()) waits in its
  // place, as a rest.
  void typedInPart(std::uint64_t id, std::string rest);
  // What is left of `text`, put in after `separator`, once `typed` of the `total` characters
  // typed went out: the characters are counted as they are typed (control characters
  // dropped, CR LF one line break), over the separator too when those were the ones typed.
  // Empty when nothing is left.
  static std::string restOf(std::string_view text, std::string_view separator, std::size_t typed,
                            std::size_t total);
  // The texts of `window` read what its follower published since they last looked.
  void follow(Window window, const WindowPresence& presence);
  // The user dictates in `window` again, its keys numbering `keys`: as good as a return to
  // the places it shows, the keys before it pressed to dictate.
  void dictatedIn(Window window, std::uint64_t keys);
  // The text that goes in now for this focus: the oldest one of the focused window whose
  // place the user is at, who has pressed no key there since coming back to it, while no
  // paste of a waiting text runs. None otherwise.
  std::optional<Text> next(const Focus& focus) const;
  // The oldest text that is not going in (Paste Previous Dictation's); none when none.
  std::optional<Text> oldest() const;
  // Whether a text of `window` waits (not closed), for a text about to go there after it.
  bool waitsFor(Window window) const;
  // A paste of text `id` starts, or ended without it going in (it keeps its place).
  void setGoingIn(std::uint64_t id, bool goingIn);
  // Text `id` went in, or was dropped: it waits no more. Answers it.
  std::optional<Text> remove(std::uint64_t id);
  // The window closed: its texts wait for Paste Previous Dictation only, so that a new
  // window given the same id never takes them.
  void windowClosed(Window window);
  // Every text at once (Quit ended at once): answers them, oldest first.
  std::vector<Text> clear();
  // The user drops the texts that wait: every one, or those of one window (none: the texts
  // whose take knew no window). A text whose paste runs now is on its way and stays.
  // Answers the dropped ones, oldest first.
  std::vector<Text> dropAll();
  std::vector<Text> dropFor(std::optional<Window> window);

  // The windows texts wait for, in the order of their oldest text, with how many each.
  struct Group {
    std::optional<Window> window;
    bool closed = false;
    std::size_t count = 0;

    bool operator==(const Group&) const = default;
  };
  std::vector<Group> groups() const;

  // The windows whose texts still wait for them (not closed), each once.
  std::vector<Window> windows() const;
  const std::vector<Text>& texts() const { return texts_; }
  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  bool anyGoingIn() const;
  // The number the last text added was given (0: none yet); a text added later has a higher one.
  std::uint64_t lastId() const { return lastId_; }

 private:
  template <class Predicate>
  std::vector<Text> dropIf(Predicate dropped);

  std::vector<Text> texts_;
  std::uint64_t lastId_ = 0;
};

}  // namespace kestrova
