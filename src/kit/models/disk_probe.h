#pragma once
// The state of an in-process model measured on the disk now, one model at a time: the
// on-demand twin of ModelDiskSnapshot::probe, which answers from one earlier walk.
// Stateless; blocks on the disk, so call it off the main thread.
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string_view>

#include "kit/models/model_descriptor.h"

namespace kestrova {

struct DiskProbe {
  // No unfinished download for the key, and at least half the expected bytes (any byte
  // when fewer than one is expected). Unreadable entries count 0.
  static bool isDownloaded(std::string_view key, std::int64_t expectedBytes, const std::filesystem::path& in,
                           std::stop_token stop = {});

  // Built-in models are ready with 0 bytes; a model without a disk key is not
  // downloaded; any other has the bytes its directories hold and is ready or not by
  // isDownloaded.
  static ModelInfo probe(const ModelDescriptor& descriptor, const std::filesystem::path& modelsDirectory,
                         std::stop_token stop = {});
};

}  // namespace kestrova
