#include <iostream>
#include <string>
#include <vector>

#include "api_transcriber_factory.h"
#include "speech_benchmark_driver.h"

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  return kestrova::bench::runSpeechBenchmarkDriver(arguments, kestrova::bench::apiTranscriberFactory(), std::cout,
                                                   std::cerr);
}
