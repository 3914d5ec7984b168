/*
 * Turns a voice command into a one-line description and into a hash value. Both visit the
 * command's variant, so the active case picks the overload that runs. The hash covers the case's
 * position and its payload.
 */
#include "kit/voice_commands/voice_command.h"

#include "kit/geometry/point.h"

namespace kestrova {

std::string VoiceCommand::previewDescription() const {
  // There is no catch-all overload, so a case added to the variant fails to compile here until it
  // gets its own text.
  struct Describe {
    std::string operator()(const SearchWindows& c) const { return "search windows: " + c.query; }
    std::string operator()(const AgentRequest& c) const { return "agent request: " + c.goal; }
    std::string operator()(const RaiseWindow& c) const { return "raise window: " + c.query; }
    std::string operator()(const SnapWindow& c) const {
      return "snap frontmost window: " + std::string(previewLabel(c.zone));
    }
    std::string operator()(const MaximizeWindow&) const { return "maximize frontmost window"; }
    std::string operator()(const MinimizeWindow&) const { return "minimize frontmost window"; }
    std::string operator()(const ShowScreenInventory&) const { return "show screen inventory"; }
    std::string operator()(const ScreenInventory& c) const { return "screen item: " + c.command.previewDescription(); }
  };
  return std::visit(Describe{}, value);
}

}  // namespace kestrova

namespace {

struct PayloadHash {
  std::hash<std::string_view> text;
  std::size_t operator()(const kestrova::VoiceCommand::SearchWindows& c) const { return text(c.query); }
  std::size_t operator()(const kestrova::VoiceCommand::AgentRequest& c) const { return text(c.goal); }
  std::size_t operator()(const kestrova::VoiceCommand::RaiseWindow& c) const { return text(c.query); }
  std::size_t operator()(const kestrova::VoiceCommand::SnapWindow& c) const { return text(rawValue(c.zone)); }
  std::size_t operator()(const kestrova::VoiceCommand::ScreenInventory& c) const {
    return kestrova::hashCombine(std::hash<int>{}(c.command.itemNumber), text(rawValue(c.command.action)));
  }
  // Takes the cases with no overload above, since an exact non-template match wins. A new case
  // with a payload would also land here and be hashed by position alone.
  template <class PayloadFree>
  std::size_t operator()(const PayloadFree&) const {
    return 0;
  }
};

}  // namespace

std::size_t std::hash<kestrova::VoiceCommand>::operator()(const kestrova::VoiceCommand& command) const noexcept {
  // Separates cases whose payloads hash alike: SearchWindows and RaiseWindow with the query "mail"
  // differ only by positions 0 and 2.
  const std::size_t position = command.value.index();
  return kestrova::hashCombine(std::hash<std::size_t>{}(position), std::visit(PayloadHash{}, command.value));
}
