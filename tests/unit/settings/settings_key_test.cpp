/*
 * Exercises CSettingsKey, which opens a settings path in the hive chosen by the OS code and reads
 * and writes four-byte numbers there. Codes 2, 3 and 9 use the machine's hive alone. Codes 5, 6
 * and 10 use the user's key, filled from the machine's key on first use, and fall back to the
 * machine's key for values the user lacks. Many tests prepare both hives behind the fake, let a
 * key object live in an inner scope, and then compare the stored values and the recorded calls.
 */
#include "settings/settings_key.h"

#include <gtest/gtest.h>

#include <string>

#include "settings_fixture.h"
#include "tonavex/com_base.h"

namespace fx::settings::testing {
namespace {

using platform::kHkeyCurrentUser;
using platform::kHkeyLocalMachine;
using platform::kKeyAllAccess;
using platform::RegOp;

constexpr char kPath[] = "Software\\Norvale\\Mira5\\Tonavex";
// The same path as a string, because appending a subkey with + does not compile for two character
// arrays.
const std::string kPathS = kPath;

class SettingsKeyTest : public SettingsTest {
 protected:
  // The machine-wide key of the copy tests: "Scale" = 50 and a subkey with two values.
  void MachineKeyWithSubkey() {
    PutDword(kHkeyLocalMachine, kPathS, "Scale", 50);
    PutDword(kHkeyLocalMachine, kPathS + "\\Presets", "First", 1);
    Put(kHkeyLocalMachine, kPathS + "\\Presets", "Label", platform::kRegSz, Text("warm"));
  }
  // A missing value is reported here but does not stop the test. A value of another type or size
  // gives 0xFFFFFFFF, which then fails the caller's comparison. The bytes are joined lowest first,
  // matching Le32.
  uint32_t DwordAt(platform::RegKey root, const std::string& path, const std::string& name) {
    const auto v = Get(root, path, name);
    EXPECT_TRUE(v.has_value()) << path << " " << name;
    if (!v || v->type != platform::kRegDword || v->data.size() != 4) return 0xFFFFFFFF;
    return static_cast<uint32_t>(v->data[0] | v->data[1] << 8 | v->data[2] << 16 | v->data[3] << 24);
  }
};

// Both hives hold a "Scale", so results of 33 and 44 show that neither was read. On failure
// ReadDword stores the caller's default, while ReadDwordKeep leaves the variable as it was.
TEST_F(SettingsKeyTest, UnrecognisedSystemsOpenNothing) {
  PutDword(kHkeyCurrentUser, kPathS, "Scale", 1);
  PutDword(kHkeyLocalMachine, kPathS, "Scale", 2);
  for (int code : {0, 1, 4}) {
    SCOPED_TRACE(code);
    SetOsCode(code);
    registry_.ClearCalls();
    {
      CSettingsKey key(kPath, kKeyAllAccess);
      EXPECT_FALSE(key.IsOpen());
      uint32_t value = 0;
      EXPECT_EQ(key.ReadDword("Scale", value, 33), E_FAIL);
      EXPECT_EQ(value, 33u);
      value = 44;
      EXPECT_EQ(key.ReadDwordKeep("Scale", value), E_FAIL);
      EXPECT_EQ(value, 44u);
      EXPECT_EQ(key.WriteDword("Scale", 9), E_FAIL);
    }
    // Checked after the key object is gone, so its destructor is covered too.
    EXPECT_TRUE(registry_.Calls().empty()) << "the registry is not touched";
  }
}

// The key is created in the machine's hive when missing, and the user's hive is left out
// altogether: its 1 neither answers the read nor is changed by the write.
TEST_F(SettingsKeyTest, Windows9xKeepsTheKeyInTheMachineHiveWithoutFallback) {
  for (int code : {2, 3, 9}) {
    SCOPED_TRACE(code);
    SetOsCode(code);
    // The key created for one code would still be there for the next, which would then not test
    // creation.
    memory_.DeleteTree(kHkeyLocalMachine, "Software");
    memory_.DeleteTree(kHkeyCurrentUser, "Software");
    PutDword(kHkeyCurrentUser, kPathS, "Scale", 1);  // never looked at
    registry_.ClearCalls();
    {
      CSettingsKey key(kPath, kKeyAllAccess);
      EXPECT_TRUE(key.IsOpen());
      EXPECT_EQ(key.Hive(), kHkeyLocalMachine);
      EXPECT_TRUE(KeyExists(kHkeyLocalMachine, kPathS)) << "created when missing";
      uint32_t value = 0;
      // The new key is empty, so the read fails and stores the default 7, although the user's hive
      // has a "Scale".
      EXPECT_EQ(key.ReadDword("Scale", value, 7), E_FAIL);
      EXPECT_EQ(value, 7u);
      EXPECT_EQ(key.WriteDword("Scale", 60), 0);
    }
    EXPECT_EQ(DwordAt(kHkeyLocalMachine, kPathS, "Scale"), 60u);
    EXPECT_EQ(DwordAt(kHkeyCurrentUser, kPathS, "Scale"), 1u);
    EXPECT_EQ(CallsOn(RegOp::kOpenKey, "HKEY_CURRENT_USER"), 0u);
    // The second use opens the existing key once and opens no fallback.
    registry_.ClearCalls();
    {
      CSettingsKey key(kPath, kKeyAllAccess);
      uint32_t value = 0;
      EXPECT_EQ(key.ReadDword("Scale", value, 7), 0);
      EXPECT_EQ(value, 60u);
    }
    EXPECT_EQ(registry_.CountCalls(RegOp::kOpenKey), 1u);
    EXPECT_EQ(registry_.CountCalls(RegOp::kCreateKey), 0u);
  }
}

TEST_F(SettingsKeyTest, NtSystemsCopyTheMachineKeyForTheUserOnFirstUse) {
  for (int code : {5, 6, 10}) {
    SCOPED_TRACE(code);
    SetOsCode(code);
    memory_.DeleteTree(kHkeyLocalMachine, "Software");
    memory_.DeleteTree(kHkeyCurrentUser, "Software");
    MachineKeyWithSubkey();
    {
      CSettingsKey key(kPath, kKeyAllAccess);
      EXPECT_TRUE(key.IsOpen());
      EXPECT_EQ(key.Hive(), kHkeyCurrentUser);
    }
    // The object made no read or write, so whatever is found here was copied while the key was
    // being opened. The copy includes subkeys and their values.
    EXPECT_EQ(DwordAt(kHkeyCurrentUser, kPathS, "Scale"), 50u);
    EXPECT_EQ(DwordAt(kHkeyCurrentUser, kPathS + "\\Presets", "First"), 1u);
    const auto label = Get(kHkeyCurrentUser, kPathS + "\\Presets", "Label");
    ASSERT_TRUE(label.has_value());
    EXPECT_EQ(label->type, platform::kRegSz);
    // Type and bytes are copied as they stand, including the string's terminating zero.
    EXPECT_EQ(label->data, Text("warm"));

    // From now on the user's key is opened directly: nothing is created or copied.
    PutDword(kHkeyLocalMachine, kPathS, "Scale", 99);
    registry_.ClearCalls();
    {
      CSettingsKey key(kPath, kKeyAllAccess);
      uint32_t value = 0;
      EXPECT_EQ(key.ReadDword("Scale", value, 0), 0);
      // The machine's value was changed to 99 after the copy, so 50 can only come from the user's
      // key.
      EXPECT_EQ(value, 50u) << "the user's copy wins over the machine's value";
    }
    // Copying would have to create keys, enumerate the machine's values and store them. The zero
    // counts show that an existing user key skips that work.
    EXPECT_EQ(registry_.CountCalls(RegOp::kCreateKey), 0u);
    EXPECT_EQ(registry_.CountCalls(RegOp::kEnumValue), 0u);
    EXPECT_EQ(registry_.CountCalls(RegOp::kSetValue), 0u);
  }
}

// With nothing to copy, the object still opens and can be written. The failed read before the
// write leaves the 5 in place.
TEST_F(SettingsKeyTest, WithoutAMachineKeyTheUserKeyIsCreatedEmpty) {
  SetOsCode(10);
  {
    CSettingsKey key(kPath, kKeyAllAccess);
    EXPECT_TRUE(key.IsOpen());
    uint32_t value = 5;
    EXPECT_EQ(key.ReadDwordKeep("Scale", value), E_FAIL);
    EXPECT_EQ(value, 5u);
    EXPECT_EQ(key.WriteDword("Scale", 0x01020304), 0);
  }
  const auto stored = Get(kHkeyCurrentUser, kPathS, "Scale");
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->type, platform::kRegDword);
  // The number 0x01020304 is stored lowest byte first.
  EXPECT_EQ(stored->data, (Bytes{4, 3, 2, 1}));
  // Looking for a machine key to copy or to fall back to must not create one.
  EXPECT_FALSE(KeyExists(kHkeyLocalMachine, kPathS));
}

TEST_F(SettingsKeyTest, ValuesMissingForTheUserFallBackToTheMachineKey) {
  SetOsCode(10);
  // An existing user key prevents the first-use copy. Without it "Merit" would be copied, and the
  // read below would no longer test the fallback.
  MakeKey(kHkeyCurrentUser, kPathS);
  PutDword(kHkeyCurrentUser, kPathS, "Scale", 40);
  PutDword(kHkeyLocalMachine, kPathS, "Merit", 0x600000);
  PutDword(kHkeyLocalMachine, kPathS, "Scale", 90);
  CSettingsKey key(kPath, kKeyAllAccess);
  uint32_t value = 0;
  EXPECT_EQ(key.ReadDword("Merit", value, 0), 0);
  EXPECT_EQ(value, 0x600000u);
  // Both hives have "Scale", and the user's 40 wins over the machine's 90: the fallback is per
  // value and applies when the user's key lacks it.
  EXPECT_EQ(key.ReadDword("Scale", value, 0), 0);
  EXPECT_EQ(value, 40u);
  EXPECT_EQ(key.ReadDword("Missing", value, 3), E_FAIL);
  EXPECT_EQ(value, 3u);
  EXPECT_FALSE(Get(kHkeyCurrentUser, kPathS, "Merit").has_value()) << "a fallback read copies nothing";
}

// A value is accepted only if it has the dword type and exactly four bytes. What happens otherwise
// depends on size. "12" takes three bytes with its terminator, so it is read, found to be of the
// wrong type, and the machine's 77 is not consulted. "1234567" takes eight bytes, cannot be read
// into four, and is treated like a missing value, so 77 is returned.
TEST_F(SettingsKeyTest, OnlyFourByteDwordsAreRead) {
  const struct Case {
    const char* label;
    uint32_t userType;  // 0: no value in the user's key
    Bytes userData;
    bool machineDword;  // "Intensity" = 77 in the machine key
    int32_t result;
    uint32_t value;
  } cases[] = {
      {"dword", platform::kRegDword, Le32(12), false, 0, 12},
      {"short string", platform::kRegSz, Text("12"), false, E_FAIL, 1234},
      {"4-byte binary", platform::kRegBinary, Bytes{12, 0, 0, 0}, false, E_FAIL, 1234},
      {"2-byte dword", platform::kRegDword, Bytes{12, 0}, false, E_FAIL, 1234},
      {"empty dword", platform::kRegDword, Bytes{}, false, E_FAIL, 1234},
      {"qword", platform::kRegQword, Bytes(8, 1), false, E_FAIL, 1234},
      // A value that is read but of the wrong kind is final; one that does not fit falls back.
      {"short string over a machine dword", platform::kRegSz, Text("12"), true, E_FAIL, 1234},
      {"long string over a machine dword", platform::kRegSz, Text("1234567"), true, 0, 77},
      {"qword over a machine dword", platform::kRegQword, Bytes(8, 1), true, 0, 77},
      {"nothing over a machine dword", 0, {}, true, 0, 77},
  };
  SetOsCode(10);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    memory_.DeleteTree(kHkeyLocalMachine, "Software");
    memory_.DeleteTree(kHkeyCurrentUser, "Software");
    // Needed for the row without a user value: if the key were missing, the machine's 77 would be
    // copied into it on opening and the fallback would go untested.
    MakeKey(kHkeyCurrentUser, kPathS);
    if (c.userType != 0) Put(kHkeyCurrentUser, kPathS, "Intensity", c.userType, c.userData);
    if (c.machineDword) PutDword(kHkeyLocalMachine, kPathS, "Intensity", 77);
    CSettingsKey key(kPath, kKeyAllAccess);
    // The same 1234 is the starting value here and the default below, so one expected number
    // serves both calls: on failure the first keeps it and the second stores it.
    uint32_t value = 1234;
    EXPECT_EQ(key.ReadDwordKeep("Intensity", value), c.result);
    EXPECT_EQ(value, c.value);
    // Starts at 1 so that a default that is not stored shows up.
    uint32_t withDefault = 1;
    EXPECT_EQ(key.ReadDword("Intensity", withDefault, 1234), c.result);
    EXPECT_EQ(withDefault, c.value);
  }
}

// A mask without write access does not lead to a user key being created or filled. The three
// blocks show three different write errors: E_FAIL when nothing is open, kRegInvalidHandle when
// only the machine's key is open, and kRegAccessDenied when the user's key is open for reading.
TEST_F(SettingsKeyTest, ReadOnlyMasksNeverCreateTheUserKey) {
  SetOsCode(10);
  for (uint32_t access : {platform::kKeyRead, platform::kKeyQueryValue}) {
    SCOPED_TRACE(access);
    memory_.DeleteTree(kHkeyLocalMachine, "Software");
    memory_.DeleteTree(kHkeyCurrentUser, "Software");
    // Nothing anywhere: the object stays closed.
    {
      CSettingsKey key(kPath, access);
      EXPECT_FALSE(key.IsOpen());
      EXPECT_EQ(key.WriteDword("Scale", 1), E_FAIL);
    }
    // Only the machine-wide key: it is read, writes fail with the registry's invalid-handle error.
    PutDword(kHkeyLocalMachine, kPathS, "Scale", 50);
    registry_.ClearCalls();
    {
      CSettingsKey key(kPath, access);
      // The object counts as open although there is no user key: the machine's key is enough.
      EXPECT_TRUE(key.IsOpen());
      uint32_t value = 0;
      EXPECT_EQ(key.ReadDword("Scale", value, 0), 0);
      EXPECT_EQ(value, 50u);
      EXPECT_EQ(key.WriteDword("Scale", 1), platform::kRegInvalidHandle);
    }
    EXPECT_EQ(registry_.CountCalls(RegOp::kCreateKey), 0u);
    // Reading through the machine's key must not leave a user key behind, because a later opening
    // would find it and skip the first-use copy.
    EXPECT_FALSE(KeyExists(kHkeyCurrentUser, kPathS));
    // An existing user key opened read-only: reads work, writes are refused.
    MakeKey(kHkeyCurrentUser, kPathS);
    {
      CSettingsKey key(kPath, access);
      EXPECT_EQ(key.WriteDword("Scale", 1), platform::kRegAccessDenied);
    }
  }
}

// Even with full access the object may end up with the machine's key alone. Reads then work
// through the fallback, and writes fail instead of reaching the machine's hive.
TEST_F(SettingsKeyTest, AUserKeyThatCannotBeCreatedLeavesTheMachineKeyReadable) {
  SetOsCode(6);
  PutDword(kHkeyLocalMachine, kPathS, "Scale", 50);
  // The failure is bound to this operation and path, so opening the machine's key still succeeds.
  registry_.AddFailure({.op = RegOp::kCreateKey, .path = "HKEY_CURRENT_USER\\" + kPathS});
  CSettingsKey key(kPath, kKeyAllAccess);
  EXPECT_TRUE(key.IsOpen());
  uint32_t value = 0;
  EXPECT_EQ(key.ReadDword("Scale", value, 0), 0);
  EXPECT_EQ(value, 50u);
  EXPECT_EQ(key.WriteDword("Scale", 1), platform::kRegInvalidHandle);
  EXPECT_EQ(registry_.CountCalls(RegOp::kEnumValue), 0u) << "nothing to copy into";
}

// A copy that stops or skips part of the machine key: the user key keeps what was copied and
// counts as open, and values it lacks are read from the machine key.
TEST_F(SettingsKeyTest, ACopyThatStopsEarlyKeepsWhatItCopied) {
  const std::string longName(260, 'n');
  // Values are copied in the order they were stored, then subkeys. A value that cannot be
  // enumerated ends the whole copy: with a failure at index 1, "Scale" is there, but "After" and
  // both subkeys are not. A failed subkey enumeration at index 1 keeps A and loses B. A subkey
  // that cannot be opened or created is skipped, and the copy goes on with B.
  const struct Case {
    const char* label;
    std::optional<platform::RegFailure> failure;
    bool bigValue;  // a value whose name or data do not fit the copy's buffers, second in order
    bool bigName;
    bool scaleCopied, afterCopied, subkeyCopied, otherSubkeyCopied;
  } cases[] = {
      {"everything", std::nullopt, false, false, true, true, true, true},
      {"a value name of 260 characters", std::nullopt, false, true, true, false, false, false},
      {"261 bytes of data", std::nullopt, true, false, true, false, false, false},
      {"value enumeration fails", platform::RegFailure{.op = RegOp::kEnumValue, .index = 1},
       false, false, true, false, false, false},
      {"subkey enumeration fails", platform::RegFailure{.op = RegOp::kEnumKey, .index = 1},
       false, false, true, true, true, false},
      {"a subkey cannot be opened",
       platform::RegFailure{.op = RegOp::kOpenKey, .path = "HKEY_LOCAL_MACHINE\\" + kPathS + "\\A"},
       false, false, true, true, false, true},
      {"a subkey cannot be created",
       platform::RegFailure{.op = RegOp::kCreateKey, .path = "HKEY_CURRENT_USER\\" + kPathS + "\\A"},
       false, false, true, true, false, true},
  };
  for (int code : {5, 6, 10}) {
    SetOsCode(code);
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << "code " << code << ": " << c.label);
      memory_.DeleteTree(kHkeyLocalMachine, "Software");
      memory_.DeleteTree(kHkeyCurrentUser, "Software");
      // A failure added for one row would otherwise stay active in the next.
      registry_.ClearFailures();
      PutDword(kHkeyLocalMachine, kPathS, "Scale", 50);
      if (c.bigName) PutDword(kHkeyLocalMachine, kPathS, longName, 1);
      if (c.bigValue) Put(kHkeyLocalMachine, kPathS, "Big", platform::kRegBinary, Bytes(261, 7));
      // Fills the second place when no oversized value does. The enumeration failure at index 1
      // then falls between "Scale" at 0 and "After" at 2.
      if (!c.bigName && !c.bigValue) PutDword(kHkeyLocalMachine, kPathS, "Spacer", 1);
      PutDword(kHkeyLocalMachine, kPathS, "After", 2);
      PutDword(kHkeyLocalMachine, kPathS + "\\A", "InA", 3);
      PutDword(kHkeyLocalMachine, kPathS + "\\B", "InB", 4);
      if (c.failure) registry_.AddFailure(*c.failure);
      {
        CSettingsKey key(kPath, kKeyAllAccess);
        EXPECT_TRUE(key.IsOpen());
        uint32_t value = 0;
        // Holds for every row: where the copy stopped before "After", the user's key lacks it and
        // the machine's key supplies the 2. An incomplete copy thus stays invisible to a reader.
        EXPECT_EQ(key.ReadDword("After", value, 0), 0) << "copied or read from the machine key";
        EXPECT_EQ(value, 2u);
      }
      // These look at the user's hive directly, because a read through the object would hide a
      // missing value behind the fallback.
      EXPECT_EQ(Get(kHkeyCurrentUser, kPathS, "Scale").has_value(), c.scaleCopied);
      EXPECT_EQ(Get(kHkeyCurrentUser, kPathS, "After").has_value(), c.afterCopied);
      EXPECT_EQ(Get(kHkeyCurrentUser, kPathS + "\\A", "InA").has_value(), c.subkeyCopied);
      EXPECT_EQ(Get(kHkeyCurrentUser, kPathS + "\\B", "InB").has_value(), c.otherSubkeyCopied);
    }
  }
}

// The path has no capacity of its own: the longest root the environment can hold (259
// characters) with the class name below it opens like any other path.
TEST_F(SettingsKeyTest, APathOfAnyLengthOpensAndANullPathDoesNot) {
  SetOsCode(10);
  {
    CSettingsKey key(nullptr, kKeyAllAccess);
    EXPECT_FALSE(key.IsOpen());
  }
  // A null path is turned down before the registry is called.
  EXPECT_TRUE(registry_.Calls().empty());
  // 9 characters for "Software\", 200, a separator and 49 add up to 259. With "\Tonavex" the whole
  // path has 267 characters.
  const std::string root = "Software\\" + std::string(200, 'p') + "\\" + std::string(49, 'q');
  ASSERT_EQ(root.size(), 259u);
  const std::string longest = root + "\\Tonavex";
  {
    CSettingsKey key(longest.c_str(), kKeyAllAccess);
    ASSERT_TRUE(key.IsOpen());
    EXPECT_EQ(key.WriteDword("Scale", 7), 0);
  }
  // Looks the value up under the full path, so a key created under a shortened one would be
  // reported as missing.
  EXPECT_EQ(DwordAt(kHkeyCurrentUser, longest, "Scale"), 7u);
}

}  // namespace
}  // namespace fx::settings::testing
