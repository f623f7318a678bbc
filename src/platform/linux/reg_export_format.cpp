/*
 * Converts registry trees to the text of .reg export files and back. String values are bytes in
 * memory but UTF-16 in the hex lists of version 5 files, so BytesToUtf16 and Utf16ToBytes
 * translate between them and carry invalid UTF-8 through an escape. WriteRegText walks the tree
 * with the recursive AppendKey, which calls AppendValue. ParseRegText settles the encoding, splits
 * the lines and checks the header; ParseSection then selects the node that the following
 * ParseValue calls change. The reading steps share one Parser, whose line index also moves inside
 * ParseValue. A failed parse leaves the document empty.
 */
#include "reg_export_format.h"

#include <array>
#include <cstdint>
#include <vector>

#include "platform/registry.h"

namespace fx::platform {
namespace {

constexpr std::string_view kVersion4Header = "REGEDIT4";
// ParseSection stores a root under the spelling given here, not under the one in the file.
constexpr std::array<std::string_view, 5> kRootNames = {
    kClassesRootName, kCurrentUserName, kLocalMachineName, "HKEY_USERS", "HKEY_CURRENT_CONFIG"};

// The types whose hex lists hold UTF-16 in version 5 files. Writer and reader must agree on this
// set, or data would change on its way through a file.
bool IsStringType(uint32_t type) { return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz; }

// --- UTF-8 <-> UTF-16 with the byte escape -----------------------------------------------------

void AppendUnit(std::vector<uint8_t>& out, uint32_t unit) {
  // Low byte first: unit 0x20AC becomes AC 20. The unit must not exceed 0xFFFF.
  out.push_back(static_cast<uint8_t>(unit & 0xFF));
  out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Length of the valid UTF-8 sequence at `p` (1 to 4) with its code point, or 0.
size_t DecodeUtf8(const uint8_t* p, size_t n, uint32_t* cp) {
  // Reads the first byte unchecked, so n must be at least 1.
  const uint8_t b0 = p[0];
  if (b0 < 0x80) {
    *cp = b0;
    return 1;
  }
  size_t len;
  uint32_t min;
  uint32_t value;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, min = 0x80, value = b0 & 0x1Fu;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, value = b0 & 0x0Fu;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, value = b0 & 0x07u;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (size_t i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    value = (value << 6) | (p[i] & 0x3Fu);
  }
  // Refuses overlong forms, values past Unicode and encoded surrogates. The 3-byte surrogate form
  // that Utf16ToBytes can produce is thus escaped byte by byte when written and comes back
  // unchanged.
  if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *cp = value;
  return len;
}

std::vector<uint8_t> BytesToUtf16(const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out;
  // Enough for the whole result, since a sequence yields no more units than it has bytes.
  out.reserve(bytes.size() * 2);
  size_t i = 0;
  while (i < bytes.size()) {
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(bytes.data() + i, bytes.size() - i, &cp);
    if (len == 0) {
      // Bytes below 0x80 decode as themselves, so a byte that fails is 0x80 or more and its unit
      // lies in DC80 to DCFF, the range Utf16ToBytes turns back. FF becomes DCFF. Advancing by one
      // byte lets decoding resume at the next valid character.
      AppendUnit(out, 0xDC00u + bytes[i]);  // a byte outside any valid sequence
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      AppendUnit(out, 0xD800u + (cp >> 10));
      AppendUnit(out, 0xDC00u + (cp & 0x3FFu));
    } else {
      AppendUnit(out, cp);
    }
    i += len;
  }
  return out;
}

// Does not refuse surrogates, because Utf16ToBytes passes lone ones through here.
void AppendUtf8(std::vector<uint8_t>& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<uint8_t>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<uint8_t>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<uint8_t>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<uint8_t>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<uint8_t>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16LE code units (an even count of bytes) back to bytes.
std::vector<uint8_t> Utf16ToBytes(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  out.reserve(size / 2);
  const size_t units = size / 2;
  auto unitAt = [&](size_t k) { return static_cast<uint32_t>(data[2 * k] | (data[2 * k + 1] << 8)); };
  for (size_t k = 0; k < units; ++k) {
    const uint32_t u = unitAt(k);
    // Pairs are tested before the byte escape, because DC80 after a high surrogate is the second
    // half of a character. BytesToUtf16 writes no lone high surrogate, so its escapes are not
    // mistaken for such halves.
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const uint32_t low = unitAt(k + 1);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        ++k;
        continue;
      }
    }
    if (u >= 0xDC80 && u <= 0xDCFF) {
      out.push_back(static_cast<uint8_t>(u - 0xDC00));
    } else {
      AppendUtf8(out, u);  // other lone surrogates are kept in the 3-byte form
    }
  }
  return out;
}

// --- Writer -------------------------------------------------------------------------------------

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// Backslash and quote are the two characters ParseQuoted accepts after a backslash: C:\\a is
// written with its backslash doubled.
void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

// REG_SZ data written as a quoted string: a terminator at the end only, no control characters,
// valid UTF-8.
bool IsPlainString(const std::vector<uint8_t>& data) {
  if (data.empty() || data.back() != 0) return false;
  size_t i = 0;
  const size_t n = data.size() - 1;
  while (i < n) {
    // Also catches tabs, line breaks and zero bytes inside the text; such data is written as a hex
    // list instead.
    if (data[i] < 0x20) return false;
    uint32_t cp = 0;
    const size_t len = DecodeUtf8(data.data() + i, n - i, &cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void AppendHexList(std::string& out, size_t column, const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < bytes.size(); ++i) {
    const bool last = i + 1 == bytes.size();
    // A byte takes two columns, or three with its comma, and one more is kept for the backslash.
    // At column 76 a byte with a comma still fits (79); at 77 the line is broken first, so no list
    // line passes 80 characters.
    if (column + (last ? 2 : 3) > 79) {
      out += "\\\r\n  ";
      column = 2;
    }
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 0xF];
    column += 2;
    if (!last) {
      out += ',';
      ++column;
    }
  }
}

void AppendValue(std::string& out, const RegValue& value) {
  // Remembered so that the hex list knows how much of its first line the name and the type prefix
  // have used.
  const size_t lineStart = out.size();
  if (value.name.empty()) {
    out += '@';
  } else {
    AppendQuoted(out, value.name);
  }
  out += '=';
  if (value.type == kRegSz && IsPlainString(value.data)) {
    // The terminator is left out of the quoted text; ParseValue appends it again.
    AppendQuoted(out, std::string_view(reinterpret_cast<const char*>(value.data.data()), value.data.size() - 1));
  } else if (value.type == kRegDword && value.data.size() == 4) {
    // Only a dword of exactly four bytes has this form. Other lengths go to the hex branch, which
    // preserves their size.
    static constexpr char kDigits[] = "0123456789abcdef";
    // The data is stored lowest byte first: 10 00 00 00 is written as dword:00000010.
    const uint32_t v = static_cast<uint32_t>(value.data[0]) | (static_cast<uint32_t>(value.data[1]) << 8) |
                       (static_cast<uint32_t>(value.data[2]) << 16) | (static_cast<uint32_t>(value.data[3]) << 24);
    out += "dword:";
    for (int shift = 28; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
  } else {
    if (value.type == kRegBinary) {
      out += "hex:";
    } else {
      static constexpr char kDigits[] = "0123456789abcdef";
      out += "hex(";
      bool started = false;
      for (int shift = 28; shift >= 0; shift -= 4) {
        const uint32_t digit = (value.type >> shift) & 0xF;
        // Drops leading zeros of the type but keeps the last digit, so type 7 gives hex(7): and
        // type 0 gives hex(0):.
        if (digit != 0 || started || shift == 0) {
          out += kDigits[digit];
          started = true;
        }
      }
      out += "):";
    }
    // For string types the list holds UTF-16: the bytes 41 00 are written as 41,00,00,00.
    AppendHexList(out, out.size() - lineStart, IsStringType(value.type) ? BytesToUtf16(value.data) : value.data);
  }
  out += "\r\n";
}

bool AppendKey(std::string& out, std::string& path, const RegNode& node, bool isRoot) {
  // A root without values gets no section of its own, but an empty subkey does, since it would
  // otherwise be lost.
  if (!isRoot || !node.Values().empty()) {
    out += '[';
    out += path;
    out += "]\r\n";
    for (const RegValue& value : node.Values()) {
      if (HasLineBreak(value.name)) return false;
      AppendValue(out, value);
    }
    out += "\r\n";
  }
  for (const auto& [name, child] : node.Subkeys()) {
    if (HasLineBreak(name)) return false;
    // One path buffer serves the whole recursion. Cutting it back to this length after the child
    // restores the parent's path for the next sibling.
    const size_t mark = path.size();
    path += '\\';
    path += name;
    if (!AppendKey(out, path, *child, false)) return false;
    path.resize(mark);
  }
  return true;
}

// --- Reader -------------------------------------------------------------------------------------

struct Parser {
  // Views into the text that ParseRegText works on, so they must not outlive that call.
  std::vector<std::string_view> lines;
  size_t index = 0;  // of the line being parsed
  bool version5 = true;
  RegDocument* document = nullptr;
  RegParseError* error = nullptr;

  // Returns false so that a caller can report and leave in one statement. The line counts from 1;
  // inside a continued hex list it is the continuation line reached.
  bool Fail(const char* message) {
    if (error != nullptr) {
      error->line = index + 1;
      error->message = message;
    }
    return false;
  }
};

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A quoted string at the start of `s` (which starts with the opening quote). Moves `s` past the
// closing quote.
bool ParseQuoted(std::string_view& s, std::string* out) {
  s.remove_prefix(1);
  out->clear();
  while (!s.empty()) {
    const char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c == '\\') {
      // No other escapes exist, so a backslash before a different character, or at the end of the
      // line, makes the string malformed.
      if (s.empty() || (s.front() != '\\' && s.front() != '"')) return false;
      out->push_back(s.front());
      s.remove_prefix(1);
    } else {
      out->push_back(c);
    }
  }
  return false;
}

bool ParseHexList(std::string_view s, std::vector<uint8_t>* out) {
  out->clear();
  s = TrimRight(TrimLeft(s));
  while (!s.empty()) {
    int value = 0;
    size_t digits = 0;
    // Takes one or two digits for a byte: "1,0a" gives 01 0a, while "123" fails because the 3
    // stands where a comma must be. An empty list is valid and gives no bytes.
    while (digits < 2 && digits < s.size() && HexDigit(s[digits]) >= 0) {
      value = value * 16 + HexDigit(s[digits]);
      ++digits;
    }
    if (digits == 0) return false;
    out->push_back(static_cast<uint8_t>(value));
    s = TrimLeft(s.substr(digits));
    if (s.empty()) break;
    if (s.front() != ',') return false;
    s = TrimLeft(s.substr(1));
    if (s.empty()) return false;  // a trailing comma
  }
  return true;
}

// True with *current set means that values may follow; true with *current null means that the
// section deleted a key. The main loop relies on this difference.
bool ParseSection(Parser& p, std::string_view line, RegNode** current) {
  *current = nullptr;
  line = TrimRight(line);
  if (line.size() < 2 || line.back() != ']') return p.Fail("a key line must end with ]");
  std::string_view path = line.substr(1, line.size() - 2);
  // A bare carriage return inside the line: the writer could never give such a name back.
  if (HasLineBreak(path)) return p.Fail("a key name holds a line break");
  const bool remove = !path.empty() && path.front() == '-';
  if (remove) path.remove_prefix(1);
  const size_t cut = path.find('\\');
  const std::string_view rootName = path.substr(0, cut);
  std::string_view canonical;
  for (std::string_view known : kRootNames) {
    if (NameEquals(known, rootName)) canonical = known;
  }
  if (canonical.empty()) return p.Fail("unknown root key");
  std::vector<std::string> components;
  if (cut != std::string_view::npos) {
    const std::string rest(path.substr(cut + 1));
    // A backslash after the root must be followed by a key name, so a path that ends right after
    // it is refused.
    if (rest.empty() || !SplitKeyPath(rest.c_str(), &components)) return p.Fail("malformed key path");
  }
  if (remove) {
    // Looks the root up without creating it: deleting something that is not in the document
    // succeeds and changes nothing.
    auto root = p.document->roots.find(canonical);
    if (root == p.document->roots.end()) return true;
    if (components.empty()) {
      p.document->roots.erase(root);
      return true;
    }
    const std::string last = components.back();
    components.pop_back();
    if (RegNode* parent = root->second.Find(components)) parent->RemoveChild(last);
    return true;
  }
  // The index operator creates the root on first use, so even a section without values leaves it
  // in the document.
  RegNode* node = &p.document->roots[std::string(canonical)];
  for (const std::string& part : components) node = &node->Child(part);
  *current = node;
  return true;
}

bool ParseValue(Parser& p, std::string_view line, RegNode* current, bool inDeletedKey) {
  std::string name;
  std::string_view s = line;
  if (s.front() == '@') {
    s.remove_prefix(1);
  } else if (!ParseQuoted(s, &name)) {
    return p.Fail("malformed value name");
  } else if (HasLineBreak(name)) {
    return p.Fail("a value name holds a line break");  // see ParseSection
  }
  s = TrimLeft(s);
  if (s.empty() || s.front() != '=') return p.Fail("= expected after the value name");
  s = TrimLeft(s.substr(1));

  uint32_t type = kRegSz;
  std::vector<uint8_t> data;
  bool remove = false;
  if (!s.empty() && s.front() == '"') {
    std::string text;
    if (!ParseQuoted(s, &text) || !TrimRight(s).empty()) return p.Fail("malformed string data");
    // The stored string ends with the zero byte that the quoted text does not show.
    data.assign(text.begin(), text.end());
    data.push_back(0);
  } else if (TrimRight(s) == "-") {
    remove = true;
  } else if (s.substr(0, 6) == "dword:") {
    const std::string_view digits = TrimRight(s.substr(6));
    if (digits.empty() || digits.size() > 8) return p.Fail("malformed dword data");
    uint32_t v = 0;
    for (char c : digits) {
      const int d = HexDigit(c);
      if (d < 0) return p.Fail("malformed dword data");
      // Fewer than eight digits are right-aligned: dword:10 gives 16, stored as 10 00 00 00.
      v = (v << 4) | static_cast<uint32_t>(d);
    }
    type = kRegDword;
    data = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
  } else if (s.substr(0, 3) == "hex") {
    s.remove_prefix(3);
    type = kRegBinary;
    if (!s.empty() && s.front() == '(') {
      const size_t close = s.find(')');
      // A closing bracket at 1 means that no digit was given; past 9 there are more than eight
      // digits, which would overflow the 32-bit type.
      if (close == std::string_view::npos || close == 1 || close > 9) return p.Fail("malformed hex type");
      type = 0;
      for (char c : s.substr(1, close - 1)) {
        const int d = HexDigit(c);
        if (d < 0) return p.Fail("malformed hex type");
        type = (type << 4) | static_cast<uint32_t>(d);
      }
      s.remove_prefix(close + 1);
    }
    if (s.empty() || s.front() != ':') return p.Fail("malformed hex data");
    s.remove_prefix(1);
    // Continuation lines: a list that ends with a backslash goes on in the next line.
    std::string list;
    std::string_view piece = TrimRight(s);
    // The pieces join without backslash or indent, so "01,\\" followed by "  02" becomes "01,02".
    // Moving the shared index makes the main loop go on after the last continuation line.
    while (!piece.empty() && piece.back() == '\\') {
      list.append(piece.substr(0, piece.size() - 1));
      if (p.index + 1 >= p.lines.size()) return p.Fail("hex data continued past the end");
      ++p.index;
      piece = TrimRight(TrimLeft(p.lines[p.index]));
      if (piece.empty()) return p.Fail("hex data continued into an empty line");
    }
    list.append(piece);
    if (!ParseHexList(list, &data)) return p.Fail("malformed hex data");
    // Hex strings under the older header are already single bytes and are stored as they stand.
    if (p.version5 && IsStringType(type)) {
      if (data.size() % 2 != 0) return p.Fail("string data in hex form must be whole UTF-16 units");
      data = Utf16ToBytes(data.data(), data.size());
    }
  } else {
    return p.Fail("unknown data form");
  }

  // Tested only after the data was parsed, so continuation lines are consumed and malformed data
  // still fails below a deleted key.
  if (inDeletedKey) return true;  // values of a deleted key are skipped, as an import does
  if (current == nullptr) return p.Fail("value outside a key");
  if (remove) {
    current->RemoveValue(name);
  } else {
    current->SetValue(name, type, std::move(data));
  }
  return true;
}

}  // namespace

bool ParseRegText(std::string_view text, RegDocument* document, RegParseError* error) {
  document->roots.clear();
  std::string decoded;
  // FF FE marks little-endian UTF-16, which is converted to bytes so that the rest of the parser
  // sees one encoding.
  if (text.size() >= 2 && static_cast<uint8_t>(text[0]) == 0xFF && static_cast<uint8_t>(text[1]) == 0xFE) {
    if (text.size() % 2 != 0) {
      if (error != nullptr) *error = RegParseError{1, "odd length of UTF-16 text"};
      return false;
    }
    const std::vector<uint8_t> bytes =
        Utf16ToBytes(reinterpret_cast<const uint8_t*>(text.data()) + 2, text.size() - 2);
    decoded.assign(bytes.begin(), bytes.end());
    // The lines become views into decoded, which therefore lives until the function returns.
    text = decoded;
  } else if (text.substr(0, 3) == "\xEF\xBB\xBF") {
    text.remove_prefix(3);
  }

  Parser p;
  p.document = document;
  p.error = error;
  // Key paths are handed to SplitKeyPath as C strings, which a NUL would end early.
  if (text.find('\0') != std::string_view::npos) {
    p.Fail("NUL character in the text");
    document->roots.clear();
    return false;
  }
  size_t start = 0;
  // The equality yields a last, perhaps empty, line after a final line feed. An empty text thus
  // gives one blank line and is reported as having no header.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    p.lines.push_back(line);
    start = end + 1;
  }

  // The header: the first line that is not blank.
  while (p.index < p.lines.size() && TrimRight(TrimLeft(p.lines[p.index])).empty()) ++p.index;
  if (p.index == p.lines.size()) {
    p.index = 0;
    return p.Fail("no header");
  }
  const std::string_view header = TrimRight(p.lines[p.index]);
  if (header == kRegExportHeader) {
    p.version5 = true;
  } else if (header == kVersion4Header) {
    p.version5 = false;
  } else {
    return p.Fail("unknown header");
  }

  RegNode* current = nullptr;
  bool inDeletedKey = false;
  for (++p.index; p.index < p.lines.size(); ++p.index) {
    const std::string_view line = TrimLeft(p.lines[p.index]);
    if (line.empty() || line.front() == ';') continue;
    bool ok;
    if (line.front() == '[') {
      ok = ParseSection(p, line, &current);
      // The current node is null both before the first section and below a deleted key. This flag
      // separates the two, since a value is an error in the first case and skipped in the second.
      inDeletedKey = ok && current == nullptr;
    } else if (line.front() == '@' || line.front() == '"') {
      ok = ParseValue(p, line, current, inDeletedKey);
    } else {
      ok = p.Fail("unexpected line");
    }
    if (!ok) {
      document->roots.clear();
      return false;
    }
  }
  return true;
}

// False means that a name holds a line break; the text then contains only what was written before
// it.
bool WriteRegText(const RegDocument& document, std::string* text) {
  text->clear();
  *text += kRegExportHeader;
  *text += "\r\n\r\n";
  for (const auto& [name, root] : document.roots) {
    std::string path = name;
    if (!AppendKey(*text, path, root, true)) return false;
  }
  return true;
}

bool WriteRegText(std::string_view rootName, const RegNode& root, std::string* text) {
  text->clear();
  *text += kRegExportHeader;
  *text += "\r\n\r\n";
  // A copy, because AppendKey extends and shortens the path while it walks the tree.
  std::string path(rootName);
  return AppendKey(*text, path, root, true);
}

}  // namespace fx::platform
