#pragma once
// A list with a fixed capacity stored in place: appending never allocates. Used for the
// effect lists of reducers that run for every pointer event.
#include <array>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <utility>

namespace kestrova {

template <class T, std::size_t Capacity>
class InlineList {
 public:
  using value_type = T;
  using iterator = T*;
  using const_iterator = const T*;

  InlineList() = default;
  InlineList(std::initializer_list<T> items) {
    for (const T& item : items) push_back(item);
  }

  static constexpr std::size_t capacity() { return Capacity; }
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }

  // Appending beyond the capacity is a programming error: the reducers that use this
  // list produce a bounded number of effects per event.
  void push_back(T item) {
    if (count_ == Capacity) throw std::length_error("InlineList capacity exceeded");
    items_[count_++] = std::move(item);
  }
  void append(const InlineList& other) {
    for (const T& item : other) push_back(item);
  }
  void clear() {
    for (std::size_t i = 0; i < count_; ++i) items_[i] = T{};
    count_ = 0;
  }

  T& operator[](std::size_t index) { return items_[index]; }
  const T& operator[](std::size_t index) const { return items_[index]; }
  iterator begin() { return items_.data(); }
  iterator end() { return items_.data() + count_; }
  const_iterator begin() const { return items_.data(); }
  const_iterator end() const { return items_.data() + count_; }

  bool operator==(const InlineList& other) const {
    if (count_ != other.count_) return false;
    for (std::size_t i = 0; i < count_; ++i) {
      if (!(items_[i] == other.items_[i])) return false;
    }
    return true;
  }

 private:
  std::array<T, Capacity> items_{};
  std::size_t count_ = 0;
};

}  // namespace kestrova
