#pragma once
// Whether the dictation start waits for a Bluetooth headset's playback: the default audio
// route as it is now, the protection test, the identity of the route's two ends, the delay
// decision, and the multiplier that the delay learns.
//
// Plain values and pure functions: the caller takes a fresh AudioState from the sound
// server at each start and passes every time in.
#include <optional>
#include <string>

#include "kit/dictation_settings/speech_to_text_configuration.h"
#include "kit/dictation_settings/voice_activity_configuration.h"
#include "kit/support/clock.h"

namespace kestrova {

struct MicStartDelayPolicy {
  // A press-and-hold start, or one that does not depend on a key being held.
  enum class StartIntent { hold, discrete };
  static constexpr bool requiresStillHeld(StartIntent intent) { return intent == StartIntent::hold; }

  struct AudioState {
    // How the two ends of a Bluetooth route relate.
    enum class BluetoothRouteIdentity {
      inputNotBluetooth,
      outputNotBluetooth,
      identityUnavailable,  // one end reports no id, model id or name
      sameEndpoint,
      differentEndpoints,
    };

    bool defaultInputIsBluetooth = false;
    bool defaultOutputIsBluetooth = false;
    // Whether some process plays to the default output.
    bool outputAudioIsActive = false;
    // What the system-audio meter heard; none when there is no reading.
    std::optional<bool> meteredOutputAudioIsActive;
    // The sound server's names of the two devices: its unique id, the hardware identity a
    // headset's input and output share (the Bluetooth address), and the display name.
    std::optional<std::string> defaultInputDeviceUID;
    std::optional<std::string> defaultOutputDeviceUID;
    std::optional<std::string> defaultInputModelUID;
    std::optional<std::string> defaultOutputModelUID;
    std::optional<std::string> defaultInputDeviceName;
    std::optional<std::string> defaultOutputDeviceName;

    // Bluetooth input and output with output playing, whatever the settings say.
    bool needsBluetoothAudioProtection() const {
      return defaultInputIsBluetooth && defaultOutputIsBluetooth && outputAudioIsActive;
    }
    // True only when input and output are both Bluetooth, the route rule holds (the two
    // ends share an identity token: "uid:", "model:" or "name:" and the trimmed,
    // lower-cased value) and the chosen activity signal says output audio is playing.
    bool needsBluetoothAudioProtection(const BluetoothAudioDelayConfiguration& configuration) const;
    BluetoothRouteIdentity bluetoothRouteIdentity() const;

    bool operator==(const AudioState&) const = default;
  };

  struct Decision {
    double delay = 0;             // seconds to wait before the microphone starts
    double outputMultiplier = 1;  // the multiplier applied to the base delay
    bool protectsBluetoothAudio = false;
    // The start is abandoned when the hotkey is no longer held once the delay ends.
    bool requiresStillHeld = false;

    bool operator==(const Decision&) const = default;
  };

  // The delay for one start: the base delay (hotkeyStartDelay, none when negative or NaN)
  // stretched by protectedOutputMultiplier when the route needs protection and the
  // multiplier is at least 1. A discrete start waits only when stretched above 1.
  static Decision decision(const SpeechToTextConfiguration& configuration, StartIntent intent,
                           const AudioState& audio, double protectedOutputMultiplier);
};

// The multiplier of protected starts, learned from the takes that worked: each success
// shrinks it by 5 % (down to 1.1); unused, it relaxes back to 3 over twenty minutes after
// two minutes of rest. A plain value the dictation runtime owns and updates on its queue.
struct AdaptiveMicStartDelay {
  static constexpr double ceiling = 3.0;
  static constexpr double floor = 1.1;
  static constexpr double shrink = 0.95;
  static constexpr double relaxAfter = 120;    // seconds
  static constexpr double relaxWindow = 1200;  // seconds

  double learned = ceiling;
  std::optional<TimePoint> lastUse;

  // The multiplier at `now`; a time before lastUse counts as a recent use.
  double multiplier(TimePoint now) const;
  // A protected start produced text at `now`.
  void recordSuccess(TimePoint now);

  bool operator==(const AdaptiveMicStartDelay&) const = default;
};

}  // namespace kestrova
