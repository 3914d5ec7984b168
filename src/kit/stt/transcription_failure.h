#pragma once
// Why a take ended without text, as its failure notice tells it, and whether transcribing
// its held recording again could give a text. A plain value; any thread.
#include <string>

namespace kestrova {

struct TranscriptionFailure {
  std::string reason;  // in a few words; the server's own message when it sent one
  // False when the take's own settings stand in the way: a language the engine has no
  // model for fails every run of the same recording, Reprocess Previous Audio included
  // (it transcribes with the settings the take was spoken under).
  bool retryable = true;

  bool operator==(const TranscriptionFailure&) const = default;
};

}  // namespace kestrova
