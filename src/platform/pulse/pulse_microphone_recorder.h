#pragma once
// The program's microphone recorder over the sound server: every capture records through
// a PulseMicrophoneDriver on the connection, is protected by the Bluetooth output volume
// coordinator and watched by the connection's route observer.
//
// The protection factory runs first and does everything before any driver exists: it
// resolves the chosen microphone (throwing InputError for an unknown one), reads whether
// it is Bluetooth and calls the coordinator's begin(), which runs on the coordinator's
// queue and waits for it. The driver factory refuses a chosen microphone when
// `inputOnly` is false (the recorder then records only the default input).
#include <memory>

#include "kit/stt/bluetooth_output_volume_guard.h"
#include "kit/stt/microphone_recorder.h"
#include "platform/pulse/connection.h"

namespace kestrova::pulse {

// Dependencies over `connection` and `coordinator`; the clock and telemetry are left to
// the recorder's defaults.
MicrophoneRecorder::Dependencies microphoneRecorderDependencies(
    bool inputOnly, std::shared_ptr<Connection> connection,
    std::shared_ptr<BluetoothOutputVolumeCoordinator> coordinator);

// The standard recorder over the shared connection and the program's one coordinator.
std::shared_ptr<MicrophoneRecorder> makeMicrophoneRecorder(bool inputOnly);

}  // namespace kestrova::pulse
