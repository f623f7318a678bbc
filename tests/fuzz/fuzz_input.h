// FuzzInput: draws the decisions of one fuzz run from its input bytes. Every draw takes bytes from
// the front; an exhausted input yields zeros, so every input, however short, is a complete run.
// Numbers are drawn either from a table of values that matter at boundaries or raw, so that the
// engine reaches both the edges and everything between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace fx::fuzz {

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, size_t size) noexcept : data_(data), size_(size) {}

  bool Empty() const noexcept { return pos_ >= size_; }
  size_t Remaining() const noexcept { return Empty() ? 0 : size_ - pos_; }

  uint8_t Byte() noexcept { return Empty() ? 0 : data_[pos_++]; }
  bool Bool() noexcept { return (Byte() & 1) != 0; }
  // True with a chance of about one in `n`.
  bool OneIn(uint8_t n) noexcept { return n <= 1 || Byte() % n == 0; }

  template <class T>
  T Raw() noexcept {
    T value{};
    uint8_t bytes[sizeof(T)] = {};
    for (auto& b : bytes) b = Byte();
    std::memcpy(&value, bytes, sizeof(T));
    return value;
  }

  // A value below `n` (n > 0), from one or two bytes.
  uint32_t Below(uint32_t n) noexcept {
    if (n <= 256) return Byte() % n;
    return Raw<uint16_t>() % n;
  }

  template <class T>
  T Pick(std::initializer_list<T> choices) noexcept {
    return choices.begin()[Below(static_cast<uint32_t>(choices.size()))];
  }

  // Mostly one of `edges`, otherwise raw.
  template <class T>
  T EdgeOr(std::initializer_list<T> edges) noexcept {
    const uint8_t selector = Byte();
    if (selector < 192) return edges.begin()[selector % edges.size()];
    return Raw<T>();
  }

  // A length up to `max`, biased toward small values and the given edges.
  uint32_t Length(uint32_t max, std::initializer_list<uint32_t> edges = {}) noexcept {
    const uint8_t selector = Byte();
    uint32_t n;
    if (selector < 64 && edges.size() != 0) {
      n = edges.begin()[selector % edges.size()];
    } else if (selector < 160) {
      n = Byte();
    } else {
      n = Raw<uint32_t>();
    }
    return max == std::numeric_limits<uint32_t>::max() ? n : n % (max + 1);
  }

  std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> out(n);
    for (auto& b : out) b = Byte();
    return out;
  }

  // The rest of the input.
  std::vector<uint8_t> Rest() {
    std::vector<uint8_t> out;
    if (!Empty()) out.assign(data_ + pos_, data_ + size_);
    pos_ = size_;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

// Stops the run with a message: a fuzz oracle found a broken promise. The engine reports the input.
[[noreturn]] void Fail(const char* what, const std::string& detail = std::string());

// Fails unless `condition` holds.
inline void Check(bool condition, const char* what, const std::string& detail = std::string()) {
  if (!condition) Fail(what, detail);
}

}  // namespace fx::fuzz
