#pragma once
// The bytes of one clipboard type, immutable and shared: a snapshot of the user's
// clipboard, the copy the insertion keeps to give back, the offer the clipboard serves and
// every transfer of it all hold the same buffer, and a type offered under several names
// (a picture's BMP aliases) is held once. Copying one is cheap; any thread may read it.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

namespace kestrova {

class ClipboardBytes {
 public:
  using value_type = std::uint8_t;
  using const_iterator = std::vector<std::uint8_t>::const_iterator;
  using iterator = const_iterator;

  ClipboardBytes() = default;
  ClipboardBytes(std::vector<std::uint8_t> bytes)  // NOLINT: converts implicitly, as a vector would
      : bytes_(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes))) {}
  ClipboardBytes(std::initializer_list<std::uint8_t> bytes) : ClipboardBytes(std::vector<std::uint8_t>(bytes)) {}
  template <class Iterator, class = typename std::iterator_traits<Iterator>::iterator_category>
  ClipboardBytes(Iterator first, Iterator last) : ClipboardBytes(std::vector<std::uint8_t>(first, last)) {}

  const std::uint8_t* data() const { return bytes_ ? bytes_->data() : nullptr; }
  std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
  bool empty() const { return size() == 0; }
  const_iterator begin() const { return bytes_ ? bytes_->begin() : empty_().begin(); }
  const_iterator end() const { return bytes_ ? bytes_->end() : empty_().end(); }
  std::string_view text() const { return {reinterpret_cast<const char*>(data()), size()}; }
  // Whether both hold the very same buffer (an alias), not only equal bytes.
  bool shares(const ClipboardBytes& other) const { return bytes_ && bytes_ == other.bytes_; }

  friend bool operator==(const ClipboardBytes& a, const ClipboardBytes& b) {
    return a.bytes_ == b.bytes_ || a.text() == b.text();
  }

 private:
  static const std::vector<std::uint8_t>& empty_() {
    static const std::vector<std::uint8_t> none;
    return none;
  }
  std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
};

}  // namespace kestrova
