#include <iostream>
#include <string>
#include <vector>

#include "full_edition/speech_engines.h"
#include "speech_benchmark_driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return kestrova::bench::runSpeechBenchmarkDriver(arguments, kestrova::fullEditionTranscriberFactory(), std::cout,
                                                   std::cerr);
}
