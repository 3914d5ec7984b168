/*
 * Sorts a device list in place by display name alone; uid and deviceID never decide between equal
 * names.
 */
#include "kit/stt/audio_input_device.h"

#include <algorithm>

#include "kit/support/text.h"

namespace kestrova {

void sortByName(std::vector<AudioInputDevice>& devices) {
  std::stable_sort(devices.begin(), devices.end(), [](const AudioInputDevice& a, const AudioInputDevice& b) {
    return localizedStandardCompare(a.name, b.name) < 0;
  });
}

}  // namespace kestrova
