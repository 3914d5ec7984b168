#pragma once
// Whether the page a browser pasted a text into stayed. A browser pastes into the page it
// shows also while the next one loads (the user pressed Return in its address bar or a
// form, or clicked a link, and dictated as it loaded): once the next page comes, the one
// with the text in it is gone, and the browser's reads of the text said nothing of that.
// Its window's title does: it names the next page then.
//
// So, for a while after the paste is over, a title change of the window that no key or click
// of the user's there came before, and that names another place than the page the text
// went into (not the drift of a clock or counter the window was seen making by itself), is
// that page left under the text. A change that comes right after the paste (after the
// application's last read of the text for it) is the page's answer to it (a title that shows
// what was typed) and names the page from then on. A key or
// click of the user's there ends the watch: the user has seen the page, and what comes
// after is theirs.
//
// A plain value: the caller hands it what the window's follower published, and the time.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "kit/stt/window_presence.h"

namespace kestrova {

class PastedPage {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  // How long after the paste is over a title change is still the page's answer to it.
  static constexpr std::chrono::milliseconds kAnswer{1000};
  // How long after the paste is over the page is watched: a next page that comes later is
  // not told (a page that changes its title by itself much later is no page left).
  static constexpr std::chrono::milliseconds kWatched{10000};

  enum class Verdict {
    watching,
    stayed,  // the user acted there, the window is gone, or the watch's while passed
    left,    // the page the text went into was replaced by another
  };

  // The paste into the window is over (its application inserted the text) at `now`, the
  // window being as `presence` tells.
  static PastedPage over(const WindowPresence& presence, Instant now);

  // Its application read the text again at `now` (a browser's read to insert it, once its
  // page's `paste` listener returned): the page's answer to the paste comes after this, and
  // what the window's events told until now is the paste's.
  void fetchedAgain(const WindowPresence& presence, Instant now);

  // Reads the window's events since the last look, at `now`. Once not watching, the
  // verdict stays.
  Verdict follow(const WindowPresence& presence, Instant now);

  // The title of the page the text went into (none: not known yet), and the title that
  // took its place once it was left.
  const std::optional<std::string>& page() const { return page_; }
  const std::optional<std::string>& next() const { return next_; }

 private:
  Instant over_{};
  std::uint64_t serial_ = 0;
  UserInputCount input_;
  std::optional<std::string> page_;
  std::optional<std::string> next_;
  Verdict verdict_ = Verdict::watching;
};

}  // namespace kestrova
