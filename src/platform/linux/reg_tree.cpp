/*
 * Implements the key tree that the registry calls work on. Values sit in a vector searched with
 * NameEquals, subkeys in a map ordered by NameLess; both compare through Fold, so the two kinds of
 * lookup agree on which names are equal. Paths are cut by SplitKeyPath and then followed by Find
 * one component at a time. Each node owns its children, so copies are deep and removing a child
 * frees its whole subtree. Nothing here locks.
 */
#include "reg_tree.h"

#include <algorithm>

namespace fx::platform {
namespace {

// Ignores the locale and leaves bytes from 0x80 up unchanged, so accented letters in UTF-8 names
// stay case-sensitive.
char Fold(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool NameEquals(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

bool NameLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    // Unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    const auto x = static_cast<unsigned char>(Fold(a[i]));
    const auto y = static_cast<unsigned char>(Fold(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

RegNode::RegNode(const RegNode& other) : values_(other.values_) {
  for (const auto& [name, child] : other.children_) {
    children_.emplace(name, std::make_unique<RegNode>(*child));
  }
}

RegNode& RegNode::operator=(const RegNode& other) {
  if (this != &other) {
    // Copying before replacing keeps this node intact if the copy throws, and lets `other` be one
    // of its own descendants.
    RegNode copy(other);
    *this = std::move(copy);
  }
  return *this;
}

const RegValue* RegNode::FindValue(std::string_view name) const noexcept {
  for (const RegValue& v : values_) {
    if (NameEquals(v.name, name)) return &v;
  }
  return nullptr;
}

void RegNode::SetValue(std::string_view name, uint32_t type, std::vector<uint8_t> data) {
  for (RegValue& v : values_) {
    if (NameEquals(v.name, name)) {
      v.type = type;
      v.data = std::move(data);
      return;
    }
  }
  values_.push_back(RegValue{std::string(name), type, std::move(data)});
}

bool RegNode::RemoveValue(std::string_view name) noexcept {
  for (auto it = values_.begin(); it != values_.end(); ++it) {
    if (NameEquals(it->name, name)) {
      values_.erase(it);
      return true;
    }
  }
  return false;
}

RegNode* RegNode::FindChild(std::string_view name) noexcept {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

const RegNode* RegNode::FindChild(std::string_view name) const noexcept {
  auto it = children_.find(name);
  return it == children_.end() ? nullptr : it->second.get();
}

RegNode& RegNode::Child(std::string_view name) {
  auto it = children_.find(name);
  if (it == children_.end()) {
    it = children_.emplace(std::string(name), std::make_unique<RegNode>()).first;
  }
  return *it->second;
}

bool RegNode::RemoveChild(std::string_view name) noexcept {
  auto it = children_.find(name);
  if (it == children_.end()) return false;
  children_.erase(it);
  return true;
}

// An empty path yields this node itself, which is how a hive root is reached.
RegNode* RegNode::Find(const std::vector<std::string>& path) noexcept {
  RegNode* node = this;
  for (const std::string& part : path) {
    node = node->FindChild(part);
    if (node == nullptr) return nullptr;
  }
  return node;
}

const RegNode* RegNode::Find(const std::vector<std::string>& path) const noexcept {
  return const_cast<RegNode*>(this)->Find(path);
}

void RegNode::Clear() noexcept {
  values_.clear();
  children_.clear();
}

bool RegNode::operator==(const RegNode& other) const noexcept {
  if (values_ != other.values_ || children_.size() != other.children_.size()) return false;
  auto a = children_.begin();
  auto b = other.children_.begin();
  // The sizes matched above, so `b` cannot run past its end. Key names are compared exactly here:
  // "Foo" and "foo" make trees unequal although lookups treat them as one name.
  for (; a != children_.end(); ++a, ++b) {
    if (a->first != b->first || !(*a->second == *b->second)) return false;
  }
  return true;
}

bool SplitKeyPath(const char* path, std::vector<std::string>* components) {
  components->clear();
  if (path == nullptr || *path == '\0') return true;
  std::string_view rest(path);
  // Only one backslash goes: `A\B\` gives A and B, while `A\\` leaves `A\`, whose empty last
  // component is refused below.
  if (rest.back() == '\\') rest.remove_suffix(1);
  if (rest.empty()) return false;  // a lone backslash
  while (true) {
    const size_t cut = rest.find('\\');
    const std::string_view part = rest.substr(0, cut);
    // Tested before adding, so 512 components pass and a 513th fails; the list is emptied so that
    // no partial path gets out.
    if (part.empty() || part.size() > kMaxKeyNameLength || components->size() == kMaxKeyDepth) {
      components->clear();
      return false;
    }
    components->emplace_back(part);
    if (cut == std::string_view::npos) return true;
    rest.remove_prefix(cut + 1);
  }
}

}  // namespace fx::platform
