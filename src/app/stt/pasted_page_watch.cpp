#include "app/stt/pasted_page_watch.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "kit/stt/pasted_page.h"
#include "kit/support/log.h"
#include "platform/x11/window_focus.h"

namespace kestrova::app {
namespace {

using Clock = std::chrono::steady_clock;

struct Watch {
  PastedPage page;
  std::uint64_t number = 0;
};

// The pages watched, by window; the follower's changes read for them; who is told. The
// watches are the main thread's; ownKeysInto() ends one from any thread.
std::mutex mutex;
std::map<std::uint32_t, Watch> watches;
std::uint64_t watchesBegun = 0;
// Never destroyed: it holds the main thread's executor, which must not end with the
// process's static objects.
auto* subscription = new std::shared_ptr<x11::WindowFollower::Subscription>();
std::function<void()> told;

const Logger& log() { return Log::category("stt.inject"); }

// Reads what the window's follower published since the last look: a page left is told.
void look(std::uint32_t window) {
  const auto follower = x11::WindowFollower::shared();
  const auto presence = follower ? follower->presence(window) : std::nullopt;
  std::function<void()> tell;
  {
    std::lock_guard lock(mutex);
    const auto found = watches.find(window);
    if (found == watches.end()) return;
    PastedPage& page = found->second.page;
    const PastedPage::Verdict verdict =
        presence ? page.follow(*presence, Clock::now()) : PastedPage::Verdict::stayed;
    if (verdict == PastedPage::Verdict::watching) return;
    if (verdict == PastedPage::Verdict::left) {
      log().error("window {} showed “{}” after the dictated text went into its page “{}”, with no key or click of the "
                  "user's there since: that page was left as the next one loaded, and the text with it",
                  window, page.next().value_or(""), page.page().value_or(""));
      tell = told;
    }
    watches.erase(found);
  }
  if (tell) tell();
}

}  // namespace

void PastedPageWatch::pasteOver(std::uint32_t window, const std::shared_ptr<MainExecutor>& main) {
  const auto follower = window != 0 && main ? x11::WindowFollower::shared() : nullptr;
  const auto presence = follower ? follower->presence(window) : std::nullopt;
  if (!presence) return;
  std::uint64_t number = 0;
  {
    std::lock_guard lock(mutex);
    number = ++watchesBegun;
    watches[window] = Watch{PastedPage::over(*presence, Clock::now()), number};
    if (!*subscription) {
      *subscription = follower->subscribe(main, [](const std::vector<x11::WindowFollower::Change>& changes) {
        std::vector<std::uint32_t> windows;
        for (const auto& change : changes) {
          if (std::find(windows.begin(), windows.end(), change.window) == windows.end()) windows.push_back(change.window);
        }
        for (const std::uint32_t w : windows) look(w);
      });
    }
  }
  // Its while over, a last look ends the watch (or tells what came meanwhile).
  main->postAfter(std::chrono::duration_cast<Duration>(PastedPage::kWatched), [window, number] {
    {
      std::lock_guard lock(mutex);
      const auto found = watches.find(window);
      if (found == watches.end() || found->second.number != number) return;
    }
    look(window);
  });
}

void PastedPageWatch::fetchedAgain(std::uint32_t window) {
  const auto follower = x11::WindowFollower::shared();
  const auto presence = follower ? follower->presence(window) : std::nullopt;
  std::lock_guard lock(mutex);
  const auto found = watches.find(window);
  if (found != watches.end() && presence) found->second.page.fetchedAgain(*presence, Clock::now());
}

void PastedPageWatch::ownKeysInto(std::uint32_t window) {
  std::lock_guard lock(mutex);
  watches.erase(window);
}

void PastedPageWatch::setOnLeft(std::function<void()> left) {
  std::lock_guard lock(mutex);
  told = std::move(left);
}

}  // namespace kestrova::app
