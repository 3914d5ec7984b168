/*
 * Derives the key by which one output is recognised under different object ids.
 */
#include "kit/stt/bluetooth_volume_hardware.h"

#include "kit/support/text.h"

namespace kestrova {
namespace {

void dropSuffix(std::string& text, std::string_view suffix) {
  if (text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0) {
    text.resize(text.size() - suffix.size());
  }
}

}  // namespace

std::string ProtectedAudioOutput::identity() const {
  std::string identity = lowercased(trimWhitespace(uid));
  dropSuffix(identity, ":input");
  // The order matters: "x:output:input" becomes "x", but "x:input:output" becomes "x:input".
  dropSuffix(identity, ":output");
  return identity;
}

}  // namespace kestrova
