/*
 * Turns a recording into text with one client call, passing the stop token on and trimming the
 * reply.
 */
#include "kit/stt/http_transcriber.h"

#include <utility>

#include "kit/support/text.h"

namespace kestrova {

std::string HTTPTranscriber::transcribe(const CapturedAudio& audio, std::stop_token stop) {
  const std::string text =
      client_.transcription(audio.wavData(), std::string(CapturedAudio::wavFilename), model_, std::move(stop));
  return std::string(trimWhitespace(text));
}

}  // namespace kestrova
