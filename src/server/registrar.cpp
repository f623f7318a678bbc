/*
 * Applies or removes registry keys and values described by a small text script. The text passes
 * through Substitute, Tokenize and Parser, which build a tree of Elements under predefined roots;
 * Applier then walks that tree against the platform's registry service. Parsing is complete before
 * the first registry call, so a syntax error changes nothing. Registering stops at the first
 * failure and keeps what was already written, while unregistering carries on and reports the first
 * failure.
 */
#include "server/registrar.h"

#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registration_runtime.h"
#include "platform/registry.h"
#include "platform/services.h"

namespace fx::server {
namespace {

using platform::RegKey;

// Nesting below a root is limited; the registry itself allows 512 levels, the module's scripts use 3.
constexpr int kMaxDepth = 64;
// Longest key name the registry accepts.
constexpr size_t kMaxKeyName = 255;

// Predefined roots beyond the three the settings code uses.
constexpr RegKey kHkeyUsers = 0x80000003u;
constexpr RegKey kHkeyCurrentConfig = 0x80000005u;

// Only ASCII letters fold, so matching does not depend on the locale; other bytes must be equal.
char FoldCase(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldCase(a[i]) != FoldCase(b[i])) return false;
  }
  return true;
}

bool IsSpace(char c) noexcept { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Replaces every %NAME% by its value and %% by %. False on an unknown name or a lone %.
bool Substitute(std::string_view text, std::span<const RegistrarReplacement> replacements, std::string* out) {
  out->clear();
  out->reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c != '%') {
      out->push_back(c);
      ++i;
      continue;
    }
    // In "a%X%b" the opening % is at 1 and close is 3, so the name is "X" and scanning resumes at
    // 4. An inserted value is not scanned again, so a % inside it stays as it is.
    const size_t close = text.find('%', i + 1);
    if (close == std::string_view::npos) return false;
    const std::string_view name = text.substr(i + 1, close - i - 1);
    if (name.empty()) {
      out->push_back('%');
    } else {
      const RegistrarReplacement* found = nullptr;
      for (const RegistrarReplacement& r : replacements) {
        if (r.name != nullptr && EqualsNoCase(name, r.name)) {
          found = &r;
          break;
        }
      }
      // A replacement whose value is null counts as an unknown name.
      if (found == nullptr || found->value == nullptr) return false;
      out->append(found->value);
    }
    i = close + 1;
  }
  return true;
}

// The kind is kept beside the text because the quotes are gone: a quoted '{' is a kString and
// cannot open a body.
struct Token {
  enum Kind { kWord, kString, kOpen, kClose, kEquals };
  Kind kind;
  std::string text;
};

// Splits the substituted text into tokens. False on an unterminated string or a quote inside a word.
bool Tokenize(std::string_view text, std::vector<Token>* tokens) {
  size_t i = 0;
  while (i < text.size()) {
    if (IsSpace(text[i])) {
      ++i;
      continue;
    }
    if (text[i] == '\'') {
      std::string value;
      ++i;
      for (;;) {
        if (i >= text.size()) return false;
        if (text[i] == '\'') {
          // Two quotes in a row stand for one, so 'it''s' yields it's. This test must come before
          // the closing-quote case, which would otherwise end the string early.
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            value.push_back('\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        value.push_back(text[i]);
        ++i;
      }
      // A string must be followed by white space, or end the text.
      if (i < text.size() && !IsSpace(text[i])) return false;
      tokens->push_back({Token::kString, std::move(value)});
      continue;
    }
    // A word runs to the next white space, so braces and the equals sign count only when they
    // stand alone: "HKCR{" is one word, and no root matches it.
    const size_t start = i;
    while (i < text.size() && !IsSpace(text[i])) {
      if (text[i] == '\'') return false;
      ++i;
    }
    std::string word(text.substr(start, i - start));
    Token::Kind kind = Token::kWord;
    if (word == "{") {
      kind = Token::kOpen;
    } else if (word == "}") {
      kind = Token::kClose;
    } else if (word == "=") {
      kind = Token::kEquals;
    }
    tokens->push_back({kind, std::move(word)});
  }
  return true;
}

// A node of the script tree. For kValue, value holds the data; for kKey it holds the default value
// and means something only when hasValue is set. Removal and children are used by keys alone.
struct Element {
  enum Kind { kKey, kValue };
  enum Removal { kPlain, kNoRemove, kForceRemove };
  Kind kind = kKey;
  Removal removal = kPlain;
  std::string name;
  bool hasValue = false;  // keys: a default value is set
  std::string value;
  std::vector<Element> children;
};

struct Root {
  RegKey key;
  std::vector<Element> children;
};

// Recursive-descent parser over a token list that it refers to but does not own, so the list must
// outlive it. After a failure the position and the output stay partly advanced; the caller has to
// discard both.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  // Each root is a bare word followed by a braced body, and a script may hold several. No tokens
  // at all is a valid script with no roots.
  bool ParseScript(std::vector<Root>* roots) {
    while (pos_ < tokens_.size()) {
      const Token& t = tokens_[pos_++];
      if (t.kind != Token::kWord) return false;
      Root root{};
      if (!RootKey(t.text, &root.key)) return false;
      if (!Accept(Token::kOpen)) return false;
      if (!ParseBody(&root.children, 1)) return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

 private:
  static bool RootKey(std::string_view name, RegKey* key) {
    struct Named {
      const char* shortName;
      const char* longName;
      RegKey key;
    };
    static constexpr Named kRoots[] = {
        {"HKCR", "HKEY_CLASSES_ROOT", platform::kHkeyClassesRoot},
        {"HKCU", "HKEY_CURRENT_USER", platform::kHkeyCurrentUser},
        {"HKLM", "HKEY_LOCAL_MACHINE", platform::kHkeyLocalMachine},
        {"HKU", "HKEY_USERS", kHkeyUsers},
        {"HKCC", "HKEY_CURRENT_CONFIG", kHkeyCurrentConfig},
    };
    for (const Named& r : kRoots) {
      if (EqualsNoCase(name, r.shortName) || EqualsNoCase(name, r.longName)) {
        *key = r.key;
        return true;
      }
    }
    return false;
  }

  bool Accept(Token::Kind kind) {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != kind) return false;
    ++pos_;
    return true;
  }

  // Matches unquoted words only, so a key that is itself called val or NoRemove can still be
  // written in quotes.
  bool AcceptKeyword(const char* keyword) {
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::kWord || !EqualsNoCase(tokens_[pos_].text, keyword)) {
      return false;
    }
    ++pos_;
    return true;
  }

  bool ParseName(std::string* name) {
    if (pos_ >= tokens_.size()) return false;
    const Token& t = tokens_[pos_];
    if (t.kind != Token::kWord && t.kind != Token::kString) return false;
    // To the Windows registry an empty subkey name means the parent key itself, so '' is refused
    // before it can reach a create or delete.
    if (t.text.empty()) return false;
    *name = t.text;
    ++pos_;
    return true;
  }

  // "= s 'text'"
  bool ParseStringValue(std::string* value) {
    if (!Accept(Token::kEquals)) return false;
    if (!AcceptKeyword("s")) return false;
    if (pos_ >= tokens_.size() || tokens_[pos_].kind != Token::kString) return false;
    *value = tokens_[pos_++].text;
    return true;
  }

  // Elements up to and including the closing brace.
  bool ParseBody(std::vector<Element>* elements, int depth) {
    // The body of a root has depth 1 and each nested body adds one, so a body at depth 65 is
    // refused. This bounds the recursion here and also that of Applier, which descends the same
    // tree.
    if (depth > kMaxDepth) return false;
    for (;;) {
      if (pos_ >= tokens_.size()) return false;
      if (Accept(Token::kClose)) return true;
      Element e;
      if (!ParseElement(&e, depth)) return false;
      elements->push_back(std::move(e));
    }
  }

  bool ParseElement(Element* e, int depth) {
    if (AcceptKeyword("val")) {
      // Values belong to a key; the roots take none.
      if (depth == 1) return false;
      e->kind = Element::kValue;
      return ParseName(&e->name) && ParseStringValue(&e->value);
    }
    if (AcceptKeyword("NoRemove")) {
      e->removal = Element::kNoRemove;
    } else if (AcceptKeyword("ForceRemove")) {
      e->removal = Element::kForceRemove;
    }
    if (!ParseName(&e->name)) return false;
    // A backslash separates levels in a registry path. Refusing it keeps one element equal to one
    // key, which the depth limit and the key-by-key removal rely on. Names after val have returned
    // above and are not checked here.
    if (e->name.size() > kMaxKeyName || e->name.find('\\') != std::string::npos) return false;
    if (pos_ < tokens_.size() && tokens_[pos_].kind == Token::kEquals) {
      if (!ParseStringValue(&e->value)) return false;
      e->hasValue = true;
    }
    // The braces are optional; a key without them is a leaf.
    if (Accept(Token::kOpen)) return ParseBody(&e->children, depth + 1);
    return true;
  }

  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
};

HRESULT FromRegistry(int32_t code) noexcept { return platform::HresultFromWin32(code); }

bool Missing(int32_t code) noexcept { return code == platform::kRegFileNotFound; }

// Carries out the parsed tree through a registry service it does not own. Register and Unregister
// recurse with the opened key as the parent, and each closes its key after its children are done.
class Applier {
 public:
  explicit Applier(platform::Registry& registry) : registry_(registry) {}

  HRESULT Register(RegKey parent, const Element& e) {
    if (e.removal == Element::kForceRemove) {
      // Clearing the old subtree first lets the key start empty, with no leftovers from an earlier
      // registration. On a first registration there is nothing to delete, so a missing key is no
      // error.
      const int32_t rc = registry_.DeleteTree(parent, e.name.c_str());
      if (rc != platform::kRegOk && !Missing(rc)) return FromRegistry(rc);
    }
    RegKey key = 0;
    int32_t rc = registry_.CreateKey(parent, e.name.c_str(), 0, platform::kKeyRead | platform::kKeyWrite, &key);
    if (rc != platform::kRegOk) return FromRegistry(rc);
    HRESULT hr = S_OK;
    if (e.hasValue) hr = SetString(key, nullptr, e.value);
    // A failure ends the loop rather than the method, so that the key is still closed below.
    for (size_t i = 0; i < e.children.size() && SUCCEEDED(hr); ++i) {
      const Element& child = e.children[i];
      hr = child.kind == Element::kValue ? SetString(key, child.name.c_str(), child.value) : Register(key, child);
    }
    registry_.CloseKey(key);
    return hr;
  }

  HRESULT Unregister(RegKey parent, const Element& e) {
    if (e.removal == Element::kForceRemove) {
      // The whole subtree goes at once, including entries the script does not list, so the
      // children are not visited.
      const int32_t rc = registry_.DeleteTree(parent, e.name.c_str());
      return rc == platform::kRegOk || Missing(rc) ? S_OK : FromRegistry(rc);
    }
    RegKey key = 0;
    int32_t rc = registry_.OpenKey(parent, e.name.c_str(), platform::kKeyRead | platform::kKeyWrite, &key);
    // Without the key there are no children to remove either, which lets unregistering run twice
    // without an error.
    if (Missing(rc)) return S_OK;
    if (rc != platform::kRegOk) return FromRegistry(rc);
    HRESULT first = S_OK;
    for (const Element& child : e.children) {
      HRESULT hr = S_OK;
      if (child.kind == Element::kValue) {
        rc = registry_.DeleteValue(key, child.name.c_str());
        if (rc != platform::kRegOk && !Missing(rc)) hr = FromRegistry(rc);
      } else {
        hr = Unregister(key, child);
      }
      // Later children are still tried after a failure; only the first error is kept for the
      // caller.
      if (FAILED(hr) && SUCCEEDED(first)) first = hr;
    }
    char name[kMaxKeyName + 1];
    uint32_t nameLength = sizeof name;
    // Checked after the script's own children are gone, so a subkey found now was added by others
    // or could not be removed. Any result but "no more items", even an error, counts as a subkey
    // and keeps the key.
    const bool hasSubkeys = registry_.EnumKey(key, 0, name, &nameLength) != platform::kRegNoMoreItems;
    registry_.CloseKey(key);
    // NoRemove spares only the key itself; its listed children have already been removed above.
    // This protects keys shared with other software.
    if (e.removal == Element::kNoRemove || hasSubkeys) return first;
    rc = registry_.DeleteKey(parent, e.name.c_str());
    if (rc != platform::kRegOk && !Missing(rc) && SUCCEEDED(first)) first = FromRegistry(rc);
    return first;
  }

 private:
  HRESULT SetString(RegKey key, const char* name, const std::string& value) {
    // The size includes the terminating null, as REG_SZ data should: "abc" is stored as 4 bytes.
    // Register passes a null name for the key's default value.
    const int32_t rc = registry_.SetValue(key, name, platform::kRegSz, reinterpret_cast<const uint8_t*>(value.c_str()),
                                          static_cast<uint32_t>(value.size() + 1));
    return rc == platform::kRegOk ? S_OK : FromRegistry(rc);
  }

  platform::Registry& registry_;
};

HRESULT Apply(std::string_view text, bool doRegister, std::span<const RegistrarReplacement> replacements) {
  std::string substituted;
  if (!Substitute(text, replacements, &substituted)) return kScriptSyntaxError;
  std::vector<Token> tokens;
  if (!Tokenize(substituted, &tokens)) return kScriptSyntaxError;
  std::vector<Root> roots;
  Parser parser(tokens);
  if (!parser.ParseScript(&roots)) return kScriptSyntaxError;

  Applier applier(*platform::GetServices().registry);
  HRESULT first = S_OK;
  for (const Root& root : roots) {
    for (const Element& e : root.children) {
      if (doRegister) {
        const HRESULT hr = applier.Register(root.key, e);
        if (FAILED(hr)) return hr;
      } else {
        const HRESULT hr = applier.Unregister(root.key, e);
        if (FAILED(hr) && SUCCEEDED(first)) first = hr;
      }
    }
  }
  return first;
}

}  // namespace

HRESULT ApplyRegistryScript(const char* script, size_t length, bool doRegister,
                            std::span<const RegistrarReplacement> replacements) noexcept {
  // A null script of length zero passes as an empty script.
  if (script == nullptr && length != 0) return E_POINTER;
  std::string_view text(script, length);
  const size_t end = text.find('\0');
  // Text after the first null is ignored, so a terminator or padding counted in the length does
  // not reach the tokenizer.
  if (end != std::string_view::npos) text = text.substr(0, end);
  try {
    // The strings and vectors used for parsing may throw, and an exception leaving this noexcept
    // function would terminate the process.
    return Apply(text, doRegister, replacements);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UpdateRegistryFromResource(uint32_t resourceId, bool doRegister,
                                   std::span<const RegistrarReplacement> replacements) noexcept {
  platform::RegistrationRuntime* runtime = platform::GetServices().registration;
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  const HRESULT hr = runtime->FindModuleResource("REGISTRY", resourceId, &data, &size);
  if (FAILED(hr)) return hr;
  if (data == nullptr && size != 0) return E_POINTER;
  // The size travels with the data, so the resource needs no terminating null.
  return ApplyRegistryScript(reinterpret_cast<const char*>(data), size, doRegister, replacements);
}

}  // namespace fx::server
