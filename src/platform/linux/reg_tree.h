// A registry hive as a tree of keys and typed values, shared by the in-memory and the persistent
// registry and by the reader and writer of the registry export format.
//
// Key and value names compare without regard to ASCII case, as in the Windows registry, and keep
// the spelling they were created with. Subkeys are kept sorted by name (case-insensitively), values
// in the order they were first set; both orders are stable and survive a round trip through the
// export format. These types allocate with the standard containers and may throw std::bad_alloc;
// the registry bindings catch it at their boundary.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace fx::platform {

// Limits of the Windows registry that the bindings enforce too.
inline constexpr size_t kMaxKeyNameLength = 255;
inline constexpr size_t kMaxKeyDepth = 512;

bool NameEquals(std::string_view a, std::string_view b) noexcept;

struct NameLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept;
};

struct RegValue {
  std::string name;  // empty for the key's default value
  uint32_t type = 0;
  std::vector<uint8_t> data;

  bool operator==(const RegValue&) const = default;
};

class RegNode {
 public:
  RegNode() = default;
  RegNode(const RegNode& other);
  RegNode& operator=(const RegNode& other);
  RegNode(RegNode&&) noexcept = default;
  RegNode& operator=(RegNode&&) noexcept = default;

  // Values.
  const std::vector<RegValue>& Values() const noexcept { return values_; }
  const RegValue* FindValue(std::string_view name) const noexcept;
  // Sets or replaces a value; a replaced value keeps its place and its spelling.
  void SetValue(std::string_view name, uint32_t type, std::vector<uint8_t> data);
  bool RemoveValue(std::string_view name) noexcept;

  // Subkeys, sorted by name.
  using Children = std::map<std::string, std::unique_ptr<RegNode>, NameLess>;
  const Children& Subkeys() const noexcept { return children_; }
  RegNode* FindChild(std::string_view name) noexcept;
  const RegNode* FindChild(std::string_view name) const noexcept;
  // The child of that name, created when missing.
  RegNode& Child(std::string_view name);
  bool RemoveChild(std::string_view name) noexcept;

  // Follows `path` from this key; null when a key on the way is missing.
  RegNode* Find(const std::vector<std::string>& path) noexcept;
  const RegNode* Find(const std::vector<std::string>& path) const noexcept;

  void Clear() noexcept;
  bool Empty() const noexcept { return values_.empty() && children_.empty(); }

  // Same values in the same order with the same spellings and the same subkeys.
  bool operator==(const RegNode& other) const noexcept;

 private:
  std::vector<RegValue> values_;
  Children children_;
};

// Splits a key path at backslashes. An empty or null path gives no components; one trailing
// backslash is allowed. A leading backslash, an empty component, a component longer than
// kMaxKeyNameLength or more than kMaxKeyDepth components is a malformed path: false.
bool SplitKeyPath(const char* path, std::vector<std::string>* components);

}  // namespace fx::platform
