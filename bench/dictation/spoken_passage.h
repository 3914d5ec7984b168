#pragma once
// What the PocketSphinx benchmarks through the whole program read aloud, and how they write
// the recording they play into the microphone.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>
#include <vector>

#include "kit/stt/captured_audio.h"

namespace kestrova::testing {

// About twenty words each, without a comma or a full stop: flite speaks each without a
// pause.
inline const char* const kReadingPieces[] = {
    "the library on the corner of our street opens early on weekdays so students can find a quiet seat before class",
    "most of them bring their own books and notes but the old reading room still keeps newspapers from many cities",
    "in the afternoon the light comes through the tall windows and the whole hall smells of paper and warm wood",
    "the staff know many visitors by name and they often keep the newest novels aside for the people who asked",
    "when the evening comes the doors close slowly and the last readers walk out into the cool air of the square",
    "some of them stop at the small cafe across the road to talk about what they read before they go home",
};

// Speech that runs on: about 120 words without a pause.
inline const char* const kRunOn =
    "the committee decided that every member of the team should bring their own laptop to the workshop on friday "
    "because the projector in the main hall has been broken since last month and nobody has found the time to call "
    "the company that installed it so the organizers want each speaker to share their screen directly with the "
    "people sitting around the table while someone takes notes about the questions that come up during the "
    "afternoon session and then sends a summary to the whole department before the weekend starts so that everyone "
    "who could not attend knows what was decided and what they should prepare for the meeting after that";

// Writes 16 kHz samples to `wav` as a WAV file.
inline void writeRecording(std::vector<float> samples, const std::filesystem::path& wav) {
  const std::vector<std::uint8_t> bytes = CapturedAudio(std::move(samples), CapturedAudio::canonicalSampleRate).wavData();
  std::ofstream(wav, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace kestrova::testing
