/*
 * Builds registry trees by hand, turns them into registry export text with WriteRegText and reads
 * that text back with ParseRegText. Where a tree makes the full trip, the roots of the parsed
 * document must equal those of the original, so names, types and raw bytes are all compared. KeyAt
 * fills a tree and ValueAt looks into one without changing it. Other cases feed handwritten text
 * to the parser alone, to pin the variants it accepts and the line number it reports for text it
 * refuses.
 */
#include "reg_export_format.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"

namespace fx::platform {
namespace {

using Bytes = std::vector<uint8_t>;

// String data as the document holds it: the characters as bytes plus one NUL, so "a" becomes 61
// 00. Passing false leaves the NUL out, which decides whether the writer can use the quoted form.
Bytes Text(const std::string& s, bool terminated = true) {
  Bytes b(s.begin(), s.end());
  if (terminated) b.push_back(0);
  return b;
}

// Puts the lowest byte first whatever the byte order of the host; each cast keeps only the low
// eight bits. 0x32 becomes 32 00 00 00.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Makes the root and each key on the path that is not there yet, so calling it is enough to add an
// empty key. The reference points into doc and must not outlive it.
RegNode& KeyAt(RegDocument& doc, const std::string& root, const std::vector<std::string>& path) {
  RegNode* node = &doc.roots[root];
  for (const std::string& part : path) node = &node->Child(part);
  return *node;
}

// Uses find instead of operator[], so looking never adds a root. A missing root, key or value
// gives the same null, so null alone does not tell which of them is absent.
const RegValue* ValueAt(const RegDocument& doc, const std::string& root, const std::vector<std::string>& path,
                        const std::string& name) {
  auto it = doc.roots.find(root);
  if (it == doc.roots.end()) return nullptr;
  const RegNode* node = it->second.Find(path);
  return node == nullptr ? nullptr : node->FindValue(name);
}

// Splits at line feeds only, which leaves the carriage return at the end of each line for the
// caller to check. The last line feed does not add an empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line, '\n')) lines.push_back(line);
  return lines;
}

TEST(RegExportFormat, WritesEveryValueFormAsARegistryExportDoes) {
  RegDocument doc;
  RegNode& key = KeyAt(doc, kCurrentUserName, {"Software", "Norvale", "Mira5", "Tonavex"});
  key.SetValue("Scale", kRegDword, Le32(0x32));
  key.SetValue("", kRegSz, Text("default"));
  key.SetValue("Pa\"th\\", kRegSz, Text("C:\\Media\\\"clip\""));
  key.SetValue("Blob", kRegBinary, Bytes{0x00, 0xff, 0x10});
  key.SetValue("Empty", kRegBinary, Bytes{});
  // String types in hex form are written as UTF-16LE, so these three bytes become six:
  // 61,00,00,00,00,00.
  key.SetValue("Multi", kRegMultiSz, Bytes{'a', 0, 0});
  key.SetValue("Expand", kRegExpandSz, Text("%A%"));
  // A quoted string reads back with a terminator, so data without one has to go out as hex(1) to
  // return unchanged.
  key.SetValue("Bare", kRegSz, Text("a", false));
  // A raw line feed would end the line in the middle of the value, so this string is written as
  // hex(1) too.
  key.SetValue("Line", kRegSz, Text("two\nlines"));
  key.SetValue("Big", kRegQword, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  // Two bytes do not make a dword, so the type number goes into the prefix, hex(4), and the bytes
  // follow as they are.
  key.SetValue("Short", kRegDword, Bytes{1, 2});
  key.SetValue("None", kRegNone, Bytes{});
  // The type in the prefix is itself hexadecimal: 0x12345 gives hex(12345), just as the qword type
  // 11 gives hex(b).
  key.SetValue("Odd", 0x12345, Bytes{0xab});
  KeyAt(doc, kLocalMachineName, {"Software"}).SetValue("CPUCHECK", kRegDword, Le32(1));

  std::string text;
  ASSERT_TRUE(WriteRegText(doc, &text));
  // Keys that exist only as parents get sections of their own, ahead of their children. Values
  // follow in the order they were set, with the empty name written as @.
  EXPECT_EQ(text,
            "Windows Registry Editor Version 5.00\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5]\r\n"
            "\r\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5\\Tonavex]\r\n"
            "\"Scale\"=dword:00000032\r\n"
            "@=\"default\"\r\n"
            "\"Pa\\\"th\\\\\"=\"C:\\\\Media\\\\\\\"clip\\\"\"\r\n"
            "\"Blob\"=hex:00,ff,10\r\n"
            "\"Empty\"=hex:\r\n"
            "\"Multi\"=hex(7):61,00,00,00,00,00\r\n"
            "\"Expand\"=hex(2):25,00,41,00,25,00,00,00\r\n"
            "\"Bare\"=hex(1):61,00\r\n"
            "\"Line\"=hex(1):74,00,77,00,6f,00,0a,00,6c,00,69,00,6e,00,65,00,73,00,00,00\r\n"
            "\"Big\"=hex(b):01,02,03,04,05,06,07,08\r\n"
            "\"Short\"=hex(4):01,02\r\n"
            "\"None\"=hex(0):\r\n"
            "\"Odd\"=hex(12345):ab\r\n"
            "\r\n"
            "[HKEY_LOCAL_MACHINE\\Software]\r\n"
            "\"CPUCHECK\"=dword:00000001\r\n"
            "\r\n");

  RegDocument back;
  ASSERT_TRUE(ParseRegText(text, &back));
  EXPECT_TRUE(back.roots == doc.roots);
}

TEST(RegExportFormat, LongHexDataWrapsWithinEightyColumns) {
  RegDocument doc;
  Bytes data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  KeyAt(doc, kCurrentUserName, {"K"}).SetValue("Long", kRegBinary, data);
  // One hundred bytes of a string type double to two hundred in the text, so wrapping is tested on
  // widened data as well as on plain binary.
  KeyAt(doc, kCurrentUserName, {"K"}).SetValue("Text", kRegMultiSz, Bytes(100, 'x'));
  std::string text;
  ASSERT_TRUE(WriteRegText(doc, &text));
  const std::vector<std::string> lines = Lines(text);
  size_t continued = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // back() needs a character to look at. Even a blank line holds its carriage return here, so an
    // empty one means a bare line feed was written.
    ASSERT_FALSE(lines[i].empty());
    ASSERT_EQ(lines[i].back(), '\r');
    EXPECT_LE(lines[i].size() - 1, 80u);
    // A backslash just before the carriage return marks a line that goes on. The size test comes
    // first because a blank line has size 1, and 1 - 2 would wrap round to a huge index.
    if (lines[i].size() >= 2 && lines[i][lines[i].size() - 2] == '\\') {
      ++continued;
      ASSERT_LT(i + 1, lines.size());
      EXPECT_EQ(lines[i + 1].substr(0, 2), "  ");
    }
  }
  // Each byte takes three characters, so the 300 bytes of "Long" need about 900. At 80 a line that
  // is at least 12 lines, 11 of them continued, which already meets this bound.
  EXPECT_GE(continued, 10u);
  RegDocument back;
  ASSERT_TRUE(ParseRegText(text, &back));
  EXPECT_TRUE(back.roots == doc.roots);
}

TEST(RegExportFormat, ReadsTheVariantsOfTheFormat) {
  // Puts a little-endian byte order mark in front and a zero high byte after each character, which
  // is correct UTF-16 for ASCII input only.
  auto utf16 = [](const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
      out += c;
      out += '\0';
    }
    return out;
  };
  struct Expect {
    const char* root;
    std::vector<std::string> path;
    std::string name;
    // When false, the value must be absent, and type and data are not looked at.
    bool present;
    uint32_t type;
    Bytes data;
  };
  // In the surrogate case the bytes 3d,d8,00,de are the units D83D and DE00, together U+1F600,
  // which the document holds as the UTF-8 bytes F0 9F 98 80. Under the REGEDIT4 header the same
  // hex(2) form is not converted: 25,41,00 stays three bytes.
  const struct Case {
    const char* label;
    std::string text;
    std::vector<Expect> expect;
  } cases[] = {
      {"LF line ends, comments, blank lines, indentation",
       "Windows Registry Editor Version 5.00\n; a comment\n\n[HKEY_CURRENT_USER\\A]\n  \"x\" = dword:1f\n",
       {{kCurrentUserName, {"A"}, "x", true, kRegDword, Le32(0x1f)}}},
      {"UTF-8 byte order mark",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n[HKEY_CURRENT_USER\\A]\r\n\"s\"=\"v\"\r\n",
       {{kCurrentUserName, {"A"}, "s", true, kRegSz, Text("v")}}},
      {"UTF-16LE text", utf16("Windows Registry Editor Version 5.00\r\n[HKEY_LOCAL_MACHINE\\A]\r\n@=\"v\"\r\n"),
       {{kLocalMachineName, {"A"}, "", true, kRegSz, Text("v")}}},
      {"hex continuation lines",
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"b\"=hex:01,02,\\\n    03, 4 ,\\\n  ff\n",
       {{kCurrentUserName, {"A"}, "b", true, kRegBinary, Bytes{1, 2, 3, 4, 0xff}}}},
      {"UTF-16 string data, a pair of surrogates",
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"e\"=hex(2):25,00,3d,d8,00,de,00,00\n",
       {{kCurrentUserName, {"A"}, "e", true, kRegExpandSz, Text("%\xF0\x9F\x98\x80")}}},
      {"version 4 text keeps hex(n) bytes as they are",
       "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\A]\n\"e\"=hex(2):25,41,00\n",
       {{kLocalMachineName, {"A"}, "e", true, kRegExpandSz, Text("%A")}}},
      {"escapes in names and strings",
       R"(Windows Registry Editor Version 5.00
[HKEY_CURRENT_USER\A]
"q\"b\\"="C:\\x\"")"
       "\n",
       {{kCurrentUserName, {"A"}, "q\"b\\", true, kRegSz, Text("C:\\x\"")}}},
      {"deleted keys and values",
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A\\B]\n\"v\"=dword:1\n"
       "[-HKEY_CURRENT_USER\\A\\B]\n\"skipped\"=dword:2\n[HKEY_CURRENT_USER\\A]\n\"w\"=dword:3\n\"w\"=-\n"
       "\"k\"=dword:4\n",
       {{kCurrentUserName, {"A", "B"}, "v", false, 0, {}},
        {kCurrentUserName, {"A"}, "w", false, 0, {}},
        {kCurrentUserName, {"A"}, "skipped", false, 0, {}},
        {kCurrentUserName, {"A"}, "k", true, kRegDword, Le32(4)}}},
      {"repeated sections merge, names without case",
       "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\Key]\n\"a\"=dword:1\n"
       "[hkey_current_user\\KEY]\n\"A\"=dword:2\n\"\"=\"d\"\n",
       {{kCurrentUserName, {"key"}, "a", true, kRegDword, Le32(2)},
        {kCurrentUserName, {"Key"}, "", true, kRegSz, Text("d")}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument doc;
    RegParseError error;
    ASSERT_TRUE(ParseRegText(c.text, &doc, &error)) << error.line << ": " << error.message;
    for (const Expect& e : c.expect) {
      SCOPED_TRACE(e.name);
      const RegValue* v = ValueAt(doc, e.root, e.path, e.name);
      // Stops the test on a mismatch either way, so past the next line v is known to be there.
      ASSERT_EQ(v != nullptr, e.present);
      if (v == nullptr) continue;
      EXPECT_EQ(v->type, e.type);
      EXPECT_EQ(v->data, e.data);
    }
  }
  // The first spelling of a repeated name stays.
  RegDocument doc;
  // These lookups go by position: 8 is the case of repeated sections and 7 the one of deletions. A
  // case added before them shifts both numbers.
  ASSERT_TRUE(ParseRegText(cases[8].text, &doc));
  EXPECT_EQ(doc.roots.at(kCurrentUserName).FindChild("key")->Values()[0].name, "a");
  ASSERT_TRUE(ParseRegText(cases[7].text, &doc));
  EXPECT_EQ(doc.roots.at(kCurrentUserName).FindChild("A")->FindChild("B"), nullptr);
}

TEST(RegExportFormat, RejectsTextOutsideTheFormatAndTellsTheLine) {
  const std::string h = "Windows Registry Editor Version 5.00\n";
  const struct Case {
    const char* label;
    std::string text;
    // Counted from 1. Zero means that the case does not check which line is reported, only that
    // the text is refused with a message.
    size_t line;
  } cases[] = {
      {"empty", "", 1},
      {"no header", "[HKEY_CURRENT_USER\\A]\n", 1},
      {"other header", "Windows Registry Editor Version 4.00\n", 1},
      {"value outside a key", h + "\"x\"=dword:1\n", 2},
      {"unknown root", h + "[HKEY_NOWHERE\\A]\n", 2},
      {"unclosed key", h + "[HKEY_CURRENT_USER\\A\n", 2},
      {"text after the key", h + "[HKEY_CURRENT_USER\\A] x\n", 2},
      {"empty path component", h + "[HKEY_CURRENT_USER\\\\A]\n", 2},
      {"key name too long", h + "[HKEY_CURRENT_USER\\" + std::string(256, 'k') + "]\n", 2},
      {"dword too long", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:123456789\n", 3},
      {"dword not hex", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:zz\n", 3},
      {"dword empty", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=dword:\n", 3},
      {"bad hex digit", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:0g\n", 3},
      {"hex byte too long", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:123\n", 3},
      {"empty hex item", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,,02\n", 3},
      {"odd UTF-16 string data", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex(7):61\n", 3},
      {"hex type too long", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex(123456789):00\n", 3},
      {"hex type missing", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex():00\n", 3},
      {"continued into nothing", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\\\n", 4},
      {"continued past the end", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\\", 3},
      {"trailing comma", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=hex:01,\n", 3},
      {"unterminated string", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"abc\n", 3},
      {"text after a string", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=\"a\"b\n", 3},
      {"unknown escape", h + "[HKEY_CURRENT_USER\\A]\n\"x\\n\"=\"a\"\n", 3},
      {"unknown data form", h + "[HKEY_CURRENT_USER\\A]\n\"x\"=word:1\n", 3},
      {"missing =", h + "[HKEY_CURRENT_USER\\A]\n\"x\" dword:1\n", 3},
      {"stray line", h + "[HKEY_CURRENT_USER\\A]\nScale=1\n", 3},
      {"NUL character", h + "[HKEY_CURRENT_USER\\A]\n\"x" + std::string(1, '\0') + "\"=dword:1\n", 0},
      {"odd UTF-16 text", std::string("\xFF\xFE" "W", 3), 1},
      // A bare carriage return inside a line: the writer could not give such a name back.
      {"value name with a bare CR", h + "[HKEY_CURRENT_USER\\A]\r\n\"a\rb\"=dword:1\r\n", 3},
      {"key name with a bare CR", h + "\n[HKEY_CURRENT_USER\\A\rB]\n", 3},
      {"deleted key with a bare CR", h + "[-HKEY_CURRENT_USER\\A\rB]\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    RegDocument doc;
    // The document starts with a key in it, so finding it empty afterwards shows that a failed
    // parse clears what was there before.
    KeyAt(doc, kCurrentUserName, {"Stale"});
    RegParseError error;
    EXPECT_FALSE(ParseRegText(c.text, &doc, &error));
    if (c.line != 0) {
      EXPECT_EQ(error.line, c.line) << error.message;
    }
    EXPECT_FALSE(error.message.empty());
    EXPECT_TRUE(doc.roots.empty()) << "a failed parse leaves no partial document";
  }
}

TEST(RegExportFormat, RefusesNamesWithLineBreaks) {
  RegDocument withValue;
  // Names have no hex form to fall back on, so a line feed in a value name, or a carriage return
  // in a key name as below, makes the whole write fail.
  KeyAt(withValue, kCurrentUserName, {"A"}).SetValue("two\nlines", kRegDword, Le32(1));
  RegDocument withKey;
  KeyAt(withKey, kCurrentUserName, {"A\r"});
  std::string text;
  EXPECT_FALSE(WriteRegText(withValue, &text));
  EXPECT_FALSE(WriteRegText(withKey, &text));

  // Data with a bare carriage return is no name: it travels as hex and comes back the same.
  RegDocument withData;
  KeyAt(withData, kCurrentUserName, {"A"}).SetValue("x", kRegSz, Text("a\rb"));
  ASSERT_TRUE(WriteRegText(withData, &text));
  RegDocument back;
  ASSERT_TRUE(ParseRegText(text, &back));
  EXPECT_EQ(back.roots, withData.roots);
}

// Random trees with awkward names and data survive a write and a read unchanged.
TEST(RegExportFormat, RandomTreesSurviveTheRoundTrip) {
  // Mixes characters that have a meaning in the format with a tab, DEL, two valid UTF-8
  // characters, stray bytes and an encoded lone surrogate, ED B2 80. Bytes are drawn one at a
  // time, so the sequences are often torn into invalid UTF-8.
  const std::string alphabet = std::string("aZ09 \"\\[]@=;-,:\t\x7F\xC3\xA9\xE2\x82\xAC\x80\xFF\xED\xB2\x80");
  for (uint32_t seed = 1; seed <= 200; ++seed) {
    SCOPED_TRACE(seed);
    // The seed fixes the whole tree, and the trace above prints it, so a failure can be repeated
    // from its number.
    std::mt19937 rng(seed);
    // Gives 0 to n - 1. n must not be zero, which is why the line that picks a position in the
    // data checks for empty data first.
    auto pick = [&](size_t n) { return static_cast<size_t>(rng() % n); };
    auto name = [&](bool forKey) {
      std::string s;
      // Key names get 1 to 8 bytes, since an empty path component is not allowed. Value names get
      // 0 to 7, the empty one being the default value.
      const size_t length = pick(8) + (forKey ? 1 : 0);
      for (size_t i = 0; i < length; ++i) {
        char c = alphabet[pick(alphabet.size())];
        // A backslash separates the components of a key path in the text, so it cannot be part of
        // one key's name.
        if (forKey && c == '\\') c = '/';
        s += c;
      }
      return s;
    };
    RegDocument doc;
    const uint32_t types[] = {kRegNone, kRegSz, kRegExpandSz, kRegBinary, kRegDword, kRegMultiSz, kRegQword, 0xFFFF0011u};
    for (const char* root : {kCurrentUserName, kLocalMachineName, kClassesRootName}) {
      if (pick(3) == 0) continue;
      const size_t keys = pick(6) + 1;
      for (size_t k = 0; k < keys; ++k) {
        std::vector<std::string> path;
        for (size_t depth = pick(4) + 1; depth > 0; --depth) path.push_back(name(true));
        RegNode& key = KeyAt(doc, root, path);
        for (size_t v = pick(5); v > 0; --v) {
          const uint32_t type = types[pick(std::size(types))];
          Bytes data(pick(40));
          for (uint8_t& b : data) b = static_cast<uint8_t>(alphabet[pick(alphabet.size())]);
          // Half of the strings get a terminator, so that both the quoted and the hex form come
          // up.
          if (type == kRegSz && pick(2) == 0) data.push_back(0);
          // Random bytes seldom make exactly four, so half of the dwords are replaced by
          // well-formed ones; the rest keep an arbitrary length.
          if (type == kRegDword && pick(2) == 0) data = Le32(static_cast<uint32_t>(rng()));
          if (!data.empty() && pick(2) == 0) data[pick(data.size())] = 0;
          key.SetValue(name(false), type, data);
        }
      }
    }
    std::string text;
    ASSERT_TRUE(WriteRegText(doc, &text));
    RegDocument back;
    RegParseError error;
    ASSERT_TRUE(ParseRegText(text, &back, &error)) << error.line << ": " << error.message << "\n" << text;
    // A root without values or subkeys leaves no trace in the text.
    for (auto it = doc.roots.begin(); it != doc.roots.end();) it = it->second.Empty() ? doc.roots.erase(it) : ++it;
    ASSERT_TRUE(back.roots == doc.roots) << text;
    // Writing the parsed tree must give the same text again, byte for byte, so the order of keys
    // and values has to survive as well.
    std::string again;
    ASSERT_TRUE(WriteRegText(back, &again));
    EXPECT_EQ(again, text);
  }
}

}  // namespace
}  // namespace fx::platform
