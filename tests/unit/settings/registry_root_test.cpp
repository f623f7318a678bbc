/*
 * Checks how the settings root path is found, by calling ResolveRegistryRoot and ReadRootDword
 * against the fixture's fakes. The first copies a root into the caller's buffer, the second reads
 * a number below the root from one or both hives. They share a process-wide cache: a ReadRootDword
 * that finds a usable variable fills it, and later calls of both answer from it. The order in
 * which a test sets the variable and reads therefore matters.
 */
#include "settings/registry_root.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "settings_fixture.h"

namespace fx::settings::testing {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;

// Returns a path of exactly n characters. The filler letter depends on its position (the first, at
// index 9, is 'j'), so a shifted copy differs from the original as well as a shortened one. For n
// below 9 the resize cuts the prefix itself.
std::string RootOfLength(size_t n) {
  std::string root = "Software\\";
  while (root.size() < n) root += static_cast<char>('a' + root.size() % 26);
  root.resize(n);
  return root;
}

class RegistryRootTest : public SettingsTest {};

// The index is checked before anything else happens: the buffer keeps its 'x' bytes, whereas other
// failures zero the first maxLen bytes, and the environment is not read although the variable is
// set.
TEST_F(RegistryRootTest, AnIndexOutsideZeroToFourLeavesTheBufferAlone) {
  env_.Set(kRootVariable, "Software\\Set");
  for (int32_t index : {-1, 5, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(index);
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(ResolveRegistryRoot(index, buffer, 63, true), -1);
    EXPECT_EQ(std::string(buffer, sizeof buffer), std::string(64, 'x'));
  }
  EXPECT_EQ(env_.ReadCount(), 0u);
}

// The result is 0 when a root was written, -1 when there is none, and otherwise the length of a
// root that does not fit. maxLen leaves out the terminator: with maxLen 63 a root of 63 characters
// fits and one of 64 returns 64. A variable of 260 characters or more is treated as unset, so it
// leads to the default or to -1, not to a length.
TEST_F(RegistryRootTest, ResolvesFromTheVariableOrTheDefault) {
  const std::string def = kDefaultRegistryRoot;
  const struct Case {
    const char* label;
    std::optional<std::string> variable;
    uint32_t maxLen;
    bool useDefault;
    int32_t result;
    std::string root;  // written when the result is 0
  } cases[] = {
      {"absent, default allowed", std::nullopt, 63, true, 0, def},
      {"absent, no default", std::nullopt, 63, false, -1, ""},
      {"empty counts as absent", std::string(), 63, true, 0, def},
      {"empty, no default", std::string(), 63, false, -1, ""},
      {"40 characters", RootOfLength(40), 63, true, 0, RootOfLength(40)},
      {"set, the default flag does not matter", RootOfLength(40), 63, false, 0, RootOfLength(40)},
      {"exactly maxLen", RootOfLength(63), 63, true, 0, RootOfLength(63)},
      {"one over maxLen", RootOfLength(64), 63, true, 64, ""},
      {"70 characters", RootOfLength(70), 63, true, 70, ""},
      {"259 characters, the longest readable", RootOfLength(259), 259, false, 0, RootOfLength(259)},
      {"260 characters count as absent", RootOfLength(260), 259, true, 0, def},
      {"260 characters, no default", RootOfLength(260), 259, false, -1, ""},
      {"far too long counts as absent", RootOfLength(1000), 63, true, 0, def},
      {"default longer than maxLen", std::nullopt, 10, true, static_cast<int32_t>(def.size()), ""},
      {"maxLen 0", std::nullopt, 0, true, static_cast<int32_t>(def.size()), ""},
  };
  // The rows need no reset between them because ResolveRegistryRoot does not fill the cache. If it
  // did, the 63-character row would still get the 40-character root of the rows before it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    if (c.variable) {
      env_.Set(kRootVariable, *c.variable);
    } else {
      env_.Unset(kRootVariable);
    }
    constexpr size_t kCanary = 8;
    // For maxLen 63 this makes 72 bytes: 63 for the root, one for a terminator and 8 that show any
    // write past the end.
    std::vector<char> buffer(c.maxLen + 1 + kCanary, '#');
    EXPECT_EQ(ResolveRegistryRoot(4, buffer.data(), c.maxLen, c.useDefault), c.result);
    // The first maxLen bytes: the root, zero-padded, or all zero.
    std::string expected = c.result == 0 ? c.root : "";
    expected.resize(c.maxLen, '\0');
    EXPECT_EQ(std::string(buffer.data(), c.maxLen), expected);
    // Byte maxLen carries the terminator of a root that fills the buffer and is untouched otherwise.
    const bool full = c.result == 0 && c.root.size() == c.maxLen;
    // A 40-character root with maxLen 63 ends inside the zero padding and leaves byte 63 as '#'; a
    // 63-character root needs that byte for its terminator. A caller must therefore supply maxLen
    // + 1 bytes. With maxLen 0 nothing is written at all.
    EXPECT_EQ(buffer[c.maxLen], full ? '\0' : '#');
    EXPECT_EQ(std::string(buffer.data() + c.maxLen + 1, kCanary), std::string(kCanary, '#'));
  }
}

// The index is the last character of the variable's name. All five are set before the first is
// read, so a mixed-up index returns another number's root, and with the default disallowed a wrong
// name gives -1.
TEST_F(RegistryRootTest, EachIndexHasItsOwnVariable) {
  for (int i = 0; i <= 4; ++i) {
    env_.Set("__@@4F1B8D62_A937_4C05_8E1D_72C0B5A9E314_" + std::to_string(i), "Root" + std::to_string(i));
  }
  for (int i = 0; i <= 4; ++i) {
    char buffer[64];
    EXPECT_EQ(ResolveRegistryRoot(i, buffer, 63, false), 0);
    EXPECT_STREQ(buffer, ("Root" + std::to_string(i)).c_str());
  }
}

TEST_F(RegistryRootTest, TheFirstReadWithTheVariableSetFreezesTheRoot) {
  SetOsCode(5);
  PutDword(kHkeyLocalMachine, "Software\\First", "CPUCHECK", 11);
  PutDword(kHkeyLocalMachine, "Software\\Second", "CPUCHECK", 22);
  env_.Set(kRootVariable, "Software\\First");
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 11u);
  // Taken after the read that filled the cache, so that the comparison further down shows that
  // none of the later calls went back to the environment.
  const size_t reads = env_.ReadCount();

  char buffer[64];
  env_.Set(kRootVariable, "Software\\Second");
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 11u);
  EXPECT_EQ(ResolveRegistryRoot(4, buffer, 63, false), 0);
  EXPECT_STREQ(buffer, "Software\\First");

  env_.Unset(kRootVariable);
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 11u);
  EXPECT_EQ(ResolveRegistryRoot(4, buffer, 63, false), 0) << "the cache answers even without the variable";
  EXPECT_STREQ(buffer, "Software\\First");
  // The cached root came from the variable of index 4, yet index 0 gets it too: once the cache is
  // filled, the index no longer selects a variable.
  EXPECT_EQ(ResolveRegistryRoot(0, buffer, 63, false), 0) << "for every index";
  EXPECT_STREQ(buffer, "Software\\First");
  EXPECT_EQ(env_.ReadCount(), reads) << "the environment is no longer consulted";

  // A cached root longer than the caller accepts is reported, not cut.
  char small[8];
  // "Software\First" has 14 characters and 7 are allowed, so the length comes back and the 7 bytes
  // are zeroed. The useDefault flag does not bring in the default here.
  EXPECT_EQ(ResolveRegistryRoot(4, small, 7, true), 14);
  EXPECT_EQ(std::string(small, 7), std::string(7, '\0'));
}

// The default root is used for a read but not cached, so a variable that is set later still takes
// effect.
TEST_F(RegistryRootTest, WhileTheVariableIsAbsentEveryReadLooksAgain) {
  SetOsCode(5);
  PutDword(kHkeyLocalMachine, kDefaultRegistryRoot, "CPUCHECK", 1);
  PutDword(kHkeyLocalMachine, "Software\\Late", "CPUCHECK", 2);
  PutDword(kHkeyLocalMachine, "Software\\Later", "CPUCHECK", 3);
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 1u);
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 1u);
  char buffer[64];
  // With the default disallowed, a cached root would give 0 here. The -1 shows that the two reads
  // above stored nothing.
  EXPECT_EQ(ResolveRegistryRoot(4, buffer, 63, false), -1) << "the cache is still empty";

  env_.Set(kRootVariable, "Software\\Late");
  // This read fills the cache with "Software\Late". The change that follows comes too late, so the
  // next read still gives 2 and not 3.
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 2u);
  env_.Set(kRootVariable, "Software\\Later");
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 2u);
}

// 300 characters exceed the 259 that can be read, so the variable counts as absent: reads use the
// default root, and the cache stays empty for the shorter value set afterwards.
TEST_F(RegistryRootTest, AVariableTooLongToReadNeverBecomesTheRoot) {
  SetOsCode(5);
  PutDword(kHkeyLocalMachine, kDefaultRegistryRoot, "CPUCHECK", 5);
  env_.Set(kRootVariable, RootOfLength(300));
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 5u);
  char buffer[260];
  EXPECT_EQ(ResolveRegistryRoot(4, buffer, 259, false), -1);
  env_.Set(kRootVariable, "Software\\Fits");
  PutDword(kHkeyLocalMachine, "Software\\Fits", "CPUCHECK", 6);
  EXPECT_EQ(ReadRootDword("CPUCHECK", 0, false), 6u) << "a later value that fits is taken";
}

// The user's hive holds 1 and the machine's 2, so the result tells which one answered. Codes 6 and
// 10 try the user first and then the machine; the other codes, and machineOnly with code 10, go
// straight to the machine. The default is returned when no hive that was tried has the value.
TEST_F(RegistryRootTest, ReadRootDwordTriesTheHivesByOsCode) {
  constexpr uint32_t kDefault = 0xDEFA;
  const struct Case {
    int code;
    bool machineOnly;
    bool inUser, inMachine;
    uint32_t expected;
  } cases[] = {
      {10, false, true, true, 1},          {10, false, true, false, 1},         {10, false, false, true, 2},
      {10, false, false, false, kDefault}, {6, false, true, true, 1},           {6, false, false, true, 2},
      {10, true, true, true, 2},           {10, true, true, false, kDefault},   {5, false, true, true, 2},
      {5, false, true, false, kDefault},   {2, false, true, true, 2},           {3, false, true, true, 2},
      {9, false, true, true, 2},           {4, false, true, true, 2},           {1, false, true, true, 2},
      {0, false, true, true, 2},           {0, false, true, false, kDefault},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "code " << c.code << (c.machineOnly ? " machine only" : "")
                                      << (c.inUser ? " user" : "") << (c.inMachine ? " machine" : ""));
    SetOsCode(c.code);
    // The rows share one store, so a value left by the row before would make an empty hive look
    // filled.
    memory_.DeleteTree(kHkeyCurrentUser, "Software");
    memory_.DeleteTree(kHkeyLocalMachine, "Software");
    if (c.inUser) PutDword(kHkeyCurrentUser, kDefaultRegistryRoot, "CPUCHECK", 1);
    if (c.inMachine) PutDword(kHkeyLocalMachine, kDefaultRegistryRoot, "CPUCHECK", 2);
    registry_.ClearCalls();
    EXPECT_EQ(ReadRootDword("CPUCHECK", kDefault, c.machineOnly), c.expected);
    const bool userFirst = (c.code == 6 || c.code == 10) && !c.machineOnly;
    // The result alone would not reveal a user key that was opened and then ignored, so the
    // recorded calls are checked as well.
    if (!userFirst) {
      EXPECT_EQ(CallsOn(platform::RegOp::kOpenKey, "HKEY_CURRENT_USER"), 0u);
    }
  }
}

// The type is ignored and only the size counts: up to four bytes are taken, lowest first, with
// zeros above. "ab" is stored as 61 62 00 and reads as 0x6261. "1234" takes five bytes with its
// terminator and gives the default. An empty value is a successful read of 0, not a missing value.
TEST_F(RegistryRootTest, ReadRootDwordTakesAnyDataThatFitsFourBytes) {
  constexpr uint32_t kDefault = 0xDEFA;
  const struct Case {
    const char* label;
    uint32_t type;
    Bytes data;
    uint32_t expected;
  } cases[] = {
      {"dword", platform::kRegDword, Le32(0x01020304), 0x01020304},
      {"4-byte binary", platform::kRegBinary, Bytes{4, 3, 2, 1}, 0x01020304},
      {"2-byte binary, zero above", platform::kRegBinary, Bytes{1, 2}, 0x0201},
      {"short string", platform::kRegSz, Text("ab"), 0x6261},
      {"empty binary", platform::kRegBinary, Bytes{}, 0},
      {"qword does not fit", platform::kRegQword, Bytes{1, 2, 3, 4, 5, 6, 7, 8}, kDefault},
      {"long string does not fit", platform::kRegSz, Text("1234"), kDefault},
  };
  // Code 5 reads the machine's hive alone, so one Put per row decides the result.
  SetOsCode(5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Put(kHkeyLocalMachine, kDefaultRegistryRoot, "CPUCHECK", c.type, c.data);
    EXPECT_EQ(ReadRootDword("CPUCHECK", kDefault, false), c.expected);
  }
  // A value that does not fit in the user's hive passes on to the machine's.
  SetOsCode(10);
  Put(kHkeyCurrentUser, kDefaultRegistryRoot, "CPUCHECK", platform::kRegQword, Bytes(8, 1));
  PutDword(kHkeyLocalMachine, kDefaultRegistryRoot, "CPUCHECK", 77);
  EXPECT_EQ(ReadRootDword("CPUCHECK", kDefault, false), 77u);
}

}  // namespace
}  // namespace fx::settings::testing
