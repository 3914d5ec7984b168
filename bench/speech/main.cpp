/*
 * Passes the command line, the full edition's engines and a reference decoder to the speech
 * benchmark driver, whose result becomes the exit status.
 */
#include <cstdint>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "full_edition/speech_engines.h"
#include "platform/pocketsphinx/pocketsphinx_transcriber.h"
#include "speech_benchmark_driver.h"

int main(int argc, char** argv) {
  using kestrova::SpeechToTextConfiguration;
  // Starts at argv + 1 to leave out the program's name.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  // PocketSphinx is measured beside the library's own decode of each whole recording.
  const kestrova::bench::LibraryDecoder library = [](SpeechToTextConfiguration::Backend backend,
                                                     const kestrova::CapturedAudio& audio) -> std::optional<std::string> {
    // An empty result means this backend has no library decode to compare with.
    if (backend != SpeechToTextConfiguration::Backend::appleSpeechAnalyzer) return std::nullopt;
    std::vector<std::int16_t> pcm;
    pcm.reserve(audio.samples.size());
    // The library decode takes 16-bit samples, so each float is converted before the whole
    // recording goes in at once.
    for (const float sample : audio.samples) pcm.push_back(kestrova::pocketsphinx::pcm16(sample));
    return kestrova::pocketsphinx::PocketSphinxTranscriber::wholeRecordingWords(pcm);
  };
  return kestrova::bench::runSpeechBenchmarkDriver(arguments, kestrova::fullEditionTranscriberFactory(), std::cout,
                                                   std::cerr, library);
}
