#pragma once
// Where a take's text goes, as the take's start resolves it: the window that had the input
// focus then (an X window id; 0: none known) and that window's application, when known.
// A take carries it from its start to its delivery, so that takes that overlap (one
// recorded while the one before it is still transcribed) each reach their own window.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "kit/dictation_settings/dictation_app_profile.h"

namespace kestrova {

// Where in its window a take was spoken (the tab or file it showed at the press), by the
// number the delivery gave that place; the take names it back with its text, so that two
// takes spoken in one window each go in against their own place. The take holds it to its
// end, however it ends; when the last hold goes, `released` runs with the number, on the
// thread that let it go.
class SpokenPlace {
 public:
  SpokenPlace(std::uint64_t id, std::function<void(std::uint64_t)> released)
      : id_(id), released_(std::move(released)) {}
  ~SpokenPlace() {
    if (released_) released_(id_);
  }
  SpokenPlace(const SpokenPlace&) = delete;
  SpokenPlace& operator=(const SpokenPlace&) = delete;

  std::uint64_t id() const { return id_; }

 private:
  std::uint64_t id_;
  std::function<void(std::uint64_t)> released_;
};

struct DictationTarget {
  std::uint32_t window = 0;
  std::optional<DictationTargetContext> application;
  // Another program held the keyboard as the take was to start (a launcher, a menu or a
  // screen locker whose grab took the focus from the window): the press records nothing.
  bool keyboardTakenAway = false;
  // Where in the window the take is spoken; none when no place was read.
  std::shared_ptr<const SpokenPlace> place = nullptr;
  // Why the press records nothing, as the user is told it after "This press did not
  // record: " (empty: another program holds the keyboard), when keyboardTakenAway.
  std::string keyboardRefusal{};
  // Whether a grab held the keyboard at the press was answered only after a wait (another
  // client held the X server): a hold let go before the answer sends nothing.
  bool keyboardAnsweredLate = false;
  // The refusal of a press whose question to the X server, whether another program holds
  // the keyboard, got no answer in time (another client held the server).
  static constexpr const char* kKeyboardNotAnswered =
      "the X server did not say in time whether another program holds the keyboard";

  // The place's number; 0: none.
  std::uint64_t placeId() const { return place ? place->id() : 0; }

  bool operator==(const DictationTarget&) const = default;
};

}  // namespace kestrova
