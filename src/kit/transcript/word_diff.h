#pragma once
// Word-by-word comparison of two transcripts: runs of words that are the same, only in
// the second text (insert) or only in the first (delete). Two tolerances can be switched
// on: spacing and dashes ("e-mail", "e mail", "email" are the same) and number formatting
// ("twenty five" and "25" are the same).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova {

struct WordDiff {
  struct Options {
    uint32_t rawValue = 0;
    static constexpr uint32_t ignoreSpacingAndDashes = 1;
    static constexpr uint32_t ignoreNumberFormatting = 2;
    bool contains(uint32_t flag) const { return (rawValue & flag) != 0; }
    bool operator==(const Options&) const = default;
  };

  enum class Op { equal, insert, delete_ };

  struct Segment {
    Op op = Op::equal;
    std::string text;
    bool operator==(const Segment&) const = default;
  };

  // Token counts up to which the exact table diff runs; beyond, a linear-space
  // longest-common-subsequence diff over the plain word keys, and past the hard limit
  // the differing middle is one deletion and one insertion.
  static constexpr uint64_t kTableCellLimit = 4'000'000;
  static constexpr uint64_t kLinearCellLimit = 100'000'000;

  // Callable from any thread. Each calling thread keeps the diff's working buffers for its
  // next diff (given back when they outgrow 4 MB); nothing is shared between threads.
  static std::vector<Segment> diff(std::string_view first, std::string_view second, Options options);
  static std::vector<Segment> diff(std::string_view first, std::string_view second) {
    return diff(first, second, Options{});
  }
  static bool areEqual(std::string_view first, std::string_view second, Options options);
  static bool areEqual(std::string_view first, std::string_view second) { return areEqual(first, second, Options{}); }
};

}  // namespace kestrova
