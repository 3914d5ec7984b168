#include "kit/stt/pasted_page.h"

namespace kestrova {
namespace {

bool userActed(const UserInputCount& input, const UserInputCount& before) {
  const UserInputCount since = input.since(before);
  return since.keys > 0 || since.clicks > 0;
}

}  // namespace

PastedPage PastedPage::over(const WindowPresence& presence, Instant now) {
  PastedPage page;
  page.over_ = now;
  page.serial_ = presence.lastSerial();
  page.input_ = presence.input;
  page.page_ = presence.title;
  return page;
}

void PastedPage::fetchedAgain(const WindowPresence& presence, Instant now) {
  if (verdict_ != Verdict::watching) return;
  for (const WindowEvent& event : presence.eventsAfter(serial_).events) {
    if (event.kind == WindowEvent::Kind::title && event.title) page_ = event.title;
  }
  serial_ = presence.lastSerial();
  over_ = now;
}

PastedPage::Verdict PastedPage::follow(const WindowPresence& presence, Instant now) {
  if (verdict_ != Verdict::watching) return verdict_;
  // A key or click of the user's there, told by now: whether it came before a change read
  // with it is not always known (the input is counted as it is told), and the user has
  // seen the page either way.
  if (presence.destroyed || userActed(presence.input, input_)) return verdict_ = Verdict::stayed;
  const auto since = presence.eventsAfter(serial_);
  // Events let go unread: what happened to the page is not known.
  if (!since.complete) return verdict_ = Verdict::stayed;
  for (const WindowEvent& event : since.events) {
    serial_ = event.serial;
    if (event.kind != WindowEvent::Kind::title || !event.title) continue;
    // The page's answer to the paste, or the first title known: the page from now on.
    if (!page_ || now - over_ < kAnswer) {
      page_ = event.title;
      continue;
    }
    if (*event.title == *page_ || presence.titleDrift.samePlace(*page_, *event.title)) continue;
    next_ = event.title;
    return verdict_ = Verdict::left;
  }
  if (now - over_ >= kWatched) verdict_ = Verdict::stayed;
  return verdict_;
}

}  // namespace kestrova
