#pragma once
// What a capture reports about its stages to whatever protects the audio output while
// the microphone is open (the Bluetooth output volume guard,
// bluetooth_output_volume_guard.h). One object serves one capture session.
namespace kestrova {

// The capture calls these in this order, from its own threads:
//  1. checkpoint(): the microphone driver has started;
//  2. live(): the first captured buffer has arrived;
//  3. willStop(): the driver is about to be stopped (at teardown or after a failed start);
//     returns only once the protection has taken note;
//  4. stop(): the driver has stopped.
// Destroying the object without stop() ends the protection as stop() would.
class CaptureOutputProtection {
 public:
  virtual ~CaptureOutputProtection() = default;
  virtual void checkpoint() = 0;
  virtual void live() = 0;
  virtual void willStop() = 0;
  virtual void stop() = 0;
};

}  // namespace kestrova
