#pragma once
// The coarse activity of a dictation take, as the indicator and the live snapshot show it.
namespace kestrova {

enum class SttActivity { idle, recording, transcribing };

}  // namespace kestrova
