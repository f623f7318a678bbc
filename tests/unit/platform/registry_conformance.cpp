/*
 * Runs one set of registry tests against each binding that a test program instantiates, so that
 * the implementations answer alike. SetUp makes a fresh registry for each test, and Create and
 * Open work below one common key and note their handles in opened_, which TearDown closes before
 * it drops the registry. Handles that a test gets by calling reg() directly are not noted, so the
 * test closes them itself. The free helpers wrap the calls that take a buffer and an in-out size.
 * Where bindings may differ, flags in the parameter loosen the check.
 */
#include "registry_conformance.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace fx::platform::testing {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s, bool terminated = true) {
  Bytes b(s.begin(), s.end());
  if (terminated) b.push_back(0);
  return b;
}

Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// The starting values are ones that no successful query is expected to leave behind, so a call
// that reports nothing does not pass for a result.
struct Stored {
  int32_t rc = -1;
  uint32_t type = 0xdeadbeef;
  Bytes data;
};

// Asks twice, first for the size alone and then for the bytes. For a 13-byte value the second call
// offers 21 and must set that back to 13. If the first call fails, its code is returned and data
// stays empty.
Stored Query(Registry& reg, RegKey key, const char* name) {
  Stored s;
  uint32_t size = 0;
  s.rc = reg.QueryValue(key, name, &s.type, nullptr, &size);
  if (s.rc != kRegOk) return s;
  // The extra bytes also give an empty value a real buffer, so the second call is never another
  // request for the size alone.
  s.data.assign(size + 8, 0xAB);  // room to spare: the reported size must be the real one
  uint32_t capacity = size + 8;
  s.rc = reg.QueryValue(key, name, &s.type, s.data.data(), &capacity);
  EXPECT_EQ(capacity, size) << "the size of a value must be the same with and without a buffer";
  // Cuts to the size the second call reported. If that were too large, the 0xAB filler would show
  // up when the data is compared.
  s.data.resize(capacity);
  return s;
}

// Counts the index up until the call fails, and the only failure expected is the one for the end
// of the list. The checks are EXPECT because a function that returns a value cannot use ASSERT.
std::vector<std::string> ValueNames(Registry& reg, RegKey key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    // Has to hold the longest name in the suite, 300 characters, with its terminator.
    char name[512];
    // The call replaces the capacity with the length of the name, so it is set afresh on each
    // round.
    uint32_t length = sizeof name;
    const int32_t rc = reg.EnumValue(key, i, name, &length, nullptr, nullptr, nullptr);
    if (rc != kRegOk) {
      EXPECT_EQ(rc, kRegNoMoreItems);
      return names;
    }
    EXPECT_EQ(length, std::strlen(name));
    names.emplace_back(name);
  }
}

// Does for subkeys what ValueNames does for values. Only the key's direct children are listed, not
// the levels below them.
std::vector<std::string> SubkeyNames(Registry& reg, RegKey key) {
  std::vector<std::string> names;
  for (uint32_t i = 0;; ++i) {
    char name[512];
    uint32_t length = sizeof name;
    const int32_t rc = reg.EnumKey(key, i, name, &length);
    if (rc != kRegOk) {
      EXPECT_EQ(rc, kRegNoMoreItems);
      return names;
    }
    EXPECT_EQ(length, std::strlen(name));
    names.emplace_back(name);
  }
}

}  // namespace

// Both the names found and the names expected go through here. A binding that keeps the order is
// compared in order; for the others both lists are sorted, so only the set of names has to match.
std::vector<std::string> RegistryConformance::InOrderOf(std::vector<std::string> names) const {
  if (!GetParam().keepsValueOrder) std::sort(names.begin(), names.end());
  return names;
}

void RegistryConformance::SetUp() {
  registry_ = GetParam().make();
  // A fatal failure here makes GoogleTest skip the test body, so no test runs on a null registry.
  ASSERT_NE(registry_, nullptr);
}

void RegistryConformance::TearDown() {
  // Handles to keys that the test has deleted are in this list too, so the result of closing is
  // not checked.
  for (RegKey key : opened_) reg().CloseKey(key);
  registry_.reset();
}

// An empty subPath means the common key itself, and "A\\B" the key two levels below it. A failure
// is recorded without ending the test, and 0 is returned. The handle belongs to TearDown, so the
// test must not close it.
RegKey RegistryConformance::Create(RegKey root, const std::string& subPath) {
  const std::string path = subPath.empty() ? kConformanceKey : std::string(kConformanceKey) + "\\" + subPath;
  RegKey key = 0;
  EXPECT_EQ(reg().CreateKey(root, path.c_str(), 0, kKeyAllAccess, &key), kRegOk) << path;
  if (key != 0) opened_.push_back(key);
  return key;
}

// Returns 0 for any failure and records none, so tests can use it to check that a key is absent.
// It does not tell a missing key from a refused one.
RegKey RegistryConformance::Open(RegKey root, const std::string& subPath, uint32_t access) {
  const std::string path = subPath.empty() ? kConformanceKey : std::string(kConformanceKey) + "\\" + subPath;
  RegKey key = 0;
  if (reg().OpenKey(root, path.c_str(), access, &key) != kRegOk) return 0;
  opened_.push_back(key);
  return key;
}

TEST_P(RegistryConformance, CreateMakesEveryKeyOnTheWayAndOpenFindsItInAnyCase) {
  // Starts out nonzero, so the check for 0 below proves that the failing call cleared it.
  RegKey missing = 0xdeadbeef;
  EXPECT_EQ(reg().OpenKey(kHkeyCurrentUser, "Software\\FxConformance\\A", kKeyRead, &missing), kRegFileNotFound);
  EXPECT_EQ(missing, 0u) << "a failed open leaves no handle";

  Create(kHkeyCurrentUser, "A\\B\\C");
  EXPECT_NE(Open(kHkeyCurrentUser, "A"), 0u);
  EXPECT_NE(Open(kHkeyCurrentUser, "a\\b"), 0u);
  RegKey upper = 0;
  // The trailing backslash and the different case must both lead to the key made as A\B\C.
  ASSERT_EQ(reg().OpenKey(kHkeyCurrentUser, "SOFTWARE\\FXCONFORMANCE\\A\\B\\C\\", kKeyRead, &upper), kRegOk);
  EXPECT_EQ(reg().CloseKey(upper), kRegOk);

  // Relative to an open key, and the key itself again through an empty sub-path.
  const RegKey a = Open(kHkeyCurrentUser, "A");
  RegKey relative = 0;
  ASSERT_EQ(reg().OpenKey(a, "B\\C", kKeyRead, &relative), kRegOk);
  reg().CloseKey(relative);
  RegKey again = 0;
  ASSERT_EQ(reg().OpenKey(a, "", kKeyAllAccess, &again), kRegOk);
  EXPECT_EQ(reg().SetValue(again, "V", kRegDword, Le32(1).data(), 4), kRegOk);
  EXPECT_EQ(Query(reg(), a, "V").rc, kRegOk) << "both handles name the same key";
  reg().CloseKey(again);

  // Creating below an open key, and creating an existing key, which opens it.
  RegKey d = 0;
  ASSERT_EQ(reg().CreateKey(a, "D", 0, kKeyAllAccess, &d), kRegOk);
  reg().CloseKey(d);
  EXPECT_NE(Open(kHkeyCurrentUser, "A\\D"), 0u);
  RegKey existing = 0;
  ASSERT_EQ(reg().CreateKey(kHkeyCurrentUser, "Software\\FxConformance\\a\\b", 0, kKeyAllAccess, &existing), kRegOk);
  // C was made through A\B\C, so finding it here shows that a\b led to the old key. A new key
  // would have no subkeys.
  EXPECT_EQ(SubkeyNames(reg(), existing), std::vector<std::string>{"C"}) << "the existing key, not a new one";
  reg().CloseKey(existing);
}

TEST_P(RegistryConformance, HivesAreKeptApart) {
  const RegKey user = Create(kHkeyCurrentUser, "Only");
  // The temporary bytes are gone once this statement ends, so the registry has to keep its own
  // copy for the later query to find 50.
  ASSERT_EQ(reg().SetValue(user, "Scale", kRegDword, Le32(50).data(), 4), kRegOk);
  EXPECT_EQ(Open(kHkeyLocalMachine, "Only"), 0u);
  EXPECT_EQ(Open(kHkeyClassesRoot, "Only"), 0u);

  const RegKey machine = Create(kHkeyLocalMachine, "Only");
  EXPECT_EQ(Query(reg(), machine, "Scale").rc, kRegFileNotFound);
  ASSERT_EQ(reg().SetValue(machine, "Scale", kRegDword, Le32(7).data(), 4), kRegOk);
  // Read again after the write of 7 under the other root: with the same path and name, the user's
  // 50 must still be there.
  EXPECT_EQ(Query(reg(), user, "Scale").data, Le32(50));
  EXPECT_EQ(Query(reg(), machine, "Scale").data, Le32(7));
}

TEST_P(RegistryConformance, ValuesKeepTheirTypeAndBytes) {
  Bytes big(10000);
  // Seven is odd, so the pattern runs through all 256 byte values before it repeats. At i = 37 it
  // gives 262, which is stored as 6.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + 3);
  const struct Case {
    const char* label;
    std::string name;
    uint32_t type;
    Bytes data;
  } cases[] = {
      {"dword", "Scale", kRegDword, Le32(0x80000001u)},
      {"string", "Path", kRegSz, Text("C:\\Media\\\"clip\"")},
      {"empty string", "Empty", kRegSz, Text("")},
      {"string without terminator", "Bare", kRegSz, Text("abc", false)},
      {"expandable string", "Expand", kRegExpandSz, Text("%TEMP%\\x")},
      {"multi-string", "List", kRegMultiSz, Bytes{'a', 0, 'b', 'c', 0, 0}},
      {"binary with zeros", "Blob", kRegBinary, Bytes{0, 1, 0, 255, 0}},
      {"empty binary", "Nothing", kRegBinary, Bytes{}},
      {"qword", "Big", kRegQword, Bytes{1, 2, 3, 4, 5, 6, 7, 8}},
      {"dword of 2 bytes", "Short", kRegDword, Bytes{1, 2}},
      {"none", "None", kRegNone, Bytes{9}},
      {"unusual type", "Odd", 0x12345u, Bytes{1, 2, 3}},
      {"default value", "", kRegSz, Text("default")},
      {"quotes and backslashes in the name", "a\"b\\c\\\\\"", kRegDword, Le32(5)},
      {"name with = and ;", "x=y;z", kRegSz, Text("[HKEY_CURRENT_USER\\x]")},
      {"non-ASCII bytes", "Gr\xC3\xBC\xC3\x9F", kRegSz, Text("\xE2\x82\xAC \xFF\xFE invalid")},
      {"long name", std::string(300, 'n'), kRegBinary, Bytes{1}},
      {"large binary", "Large", kRegBinary, big},
  };
  const RegKey key = Create(kHkeyCurrentUser, "Values");
  for (const Case& c : cases) {
    ASSERT_EQ(reg().SetValue(key, c.name.c_str(), c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), kRegOk)
        << c.label;
  }
  // Read back through a fresh handle, so nothing comes from the writing one.
  const RegKey reader = Open(kHkeyCurrentUser, "Values", kKeyRead);
  ASSERT_NE(reader, 0u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Stored s = Query(reg(), reader, c.name.c_str());
    ASSERT_EQ(s.rc, kRegOk);
    EXPECT_EQ(s.type, c.type);
    // Of the cases above only "Bare" qualifies; the empty string still has its terminator, one
    // zero byte.
    const bool unterminated = c.type == kRegSz && (c.data.empty() || c.data.back() != 0);
    if (unterminated && !GetParam().keepsUnterminatedStrings) {
      Bytes terminated = c.data;
      // For "abc" a binding that does not keep such strings may give back three bytes or four, but
      // nothing else.
      terminated.push_back(0);
      EXPECT_TRUE(s.data == c.data || s.data == terminated) << "the string, with a terminator at most added";
    } else {
      EXPECT_EQ(s.data, c.data);
    }
  }
  // The default value answers to a null name as well.
  EXPECT_EQ(Query(reg(), reader, nullptr).data, Text("default"));
  std::vector<std::string> expectedNames;
  for (const Case& c : cases) expectedNames.push_back(c.name);
  // The default value is listed as well, under an empty name.
  EXPECT_EQ(InOrderOf(ValueNames(reg(), reader)), InOrderOf(expectedNames))
      << "values enumerate in the order they were set";
}

TEST_P(RegistryConformance, QueryReportsTheNeededSizeWhenTheBufferIsTooSmall) {
  const RegKey key = Create(kHkeyCurrentUser);
  const Bytes data = Text("twelve bytes");  // 13 with the terminator
  ASSERT_EQ(reg().SetValue(key, "S", kRegSz, data.data(), 13), kRegOk);
  // Twelve bytes would hold the text without its terminator and still are not enough. Offering 0
  // with a real buffer counts as too small too, unlike the null buffer in Query, which only asks
  // for the size.
  for (uint32_t offered : {0u, 4u, 12u}) {
    SCOPED_TRACE(offered);
    uint8_t buffer[16] = {};
    uint32_t size = offered;
    uint32_t type = 0;
    EXPECT_EQ(reg().QueryValue(key, "S", &type, buffer, &size), kRegMoreData);
    EXPECT_EQ(size, 13u);
    EXPECT_EQ(type, kRegSz);
  }
  uint8_t buffer[13];
  uint32_t size = 13;
  EXPECT_EQ(reg().QueryValue(key, "S", nullptr, buffer, &size), kRegOk) << "an exact fit is enough";
  EXPECT_EQ(reg().QueryValue(key, "S", nullptr, nullptr, nullptr), kRegOk) << "asking whether it exists";
  EXPECT_EQ(reg().QueryValue(key, "Missing", nullptr, nullptr, nullptr), kRegFileNotFound);
}

TEST_P(RegistryConformance, NamesCompareWithoutCaseAndKeepTheirFirstSpelling) {
  const RegKey key = Create(kHkeyCurrentUser);
  ASSERT_EQ(reg().SetValue(key, "Scale", kRegDword, Le32(1).data(), 4), kRegOk);
  ASSERT_EQ(reg().SetValue(key, "Other", kRegDword, Le32(2).data(), 4), kRegOk);
  // Replaces the type and the data of "Scale" in one go: the four-byte dword gives way to a
  // two-byte string, and no second value appears.
  ASSERT_EQ(reg().SetValue(key, "SCALE", kRegSz, Text("x").data(), 2), kRegOk);
  const Stored s = Query(reg(), key, "sCaLe");
  EXPECT_EQ(s.type, kRegSz);
  EXPECT_EQ(s.data, Text("x"));
  EXPECT_EQ(InOrderOf(ValueNames(reg(), key)), InOrderOf({"Scale", "Other"}))
      << "a replaced value keeps its place and spelling";

  Create(kHkeyCurrentUser, "Mixed");
  // The parent in this path is the existing "Mixed", so Child goes below it and the common key
  // still has one subkey.
  Create(kHkeyCurrentUser, "MIXED\\Child");
  EXPECT_EQ(SubkeyNames(reg(), key), std::vector<std::string>{"Mixed"});
}

TEST_P(RegistryConformance, EnumerationFollowsTheBufferConventions) {
  const RegKey key = Create(kHkeyCurrentUser);
  ASSERT_EQ(reg().SetValue(key, "Name5", kRegBinary, Bytes{1, 2, 3}.data(), 3), kRegOk);
  // Made in the order b, A, c, so a list in order of creation would not match.
  for (const char* sub : {"b", "A", "c"}) Create(kHkeyCurrentUser, sub);
  EXPECT_EQ(SubkeyNames(reg(), key), (std::vector<std::string>{"A", "b", "c"})) << "sorted without case";

  struct Case {
    const char* label;
    uint32_t nameLength;
    uint32_t dataSize;
    int32_t expected;
  };
  // The capacity for a name includes the terminator, so "Name5" needs 6 although the length
  // reported on success is 5. The three data bytes need exactly 3.
  for (const Case& c : {Case{"name fits exactly", 6, 3, kRegOk}, Case{"no room for the terminator", 5, 3, kRegMoreData},
                        Case{"data too small", 6, 2, kRegMoreData}}) {
    SCOPED_TRACE(c.label);
    char name[8] = {};
    uint8_t data[4] = {};
    uint32_t nameLength = c.nameLength;
    uint32_t dataSize = c.dataSize;
    uint32_t type = 0;
    EXPECT_EQ(reg().EnumValue(key, 0, name, &nameLength, &type, data, &dataSize), c.expected);
    if (c.expected == kRegOk) {
      EXPECT_STREQ(name, "Name5");
      EXPECT_EQ(nameLength, 5u);
      EXPECT_EQ(type, kRegBinary);
      EXPECT_EQ(dataSize, 3u);
      EXPECT_EQ(Bytes(data, data + 3), (Bytes{1, 2, 3}));
    }
  }
  char name[2];
  uint32_t length = sizeof name;
  EXPECT_EQ(reg().EnumKey(key, 0, name, &length), kRegOk) << "\"A\" fits two characters";
  length = 1;
  EXPECT_EQ(reg().EnumKey(key, 0, name, &length), kRegMoreData);
  length = sizeof name;
  // The three subkeys have the indexes 0 to 2, so 3 is the first one past the end. The key's
  // single value makes that index 1 below.
  EXPECT_EQ(reg().EnumKey(key, 3, name, &length), kRegNoMoreItems);
  uint32_t nameLength = sizeof name;
  EXPECT_EQ(reg().EnumValue(key, 1, name, &nameLength, nullptr, nullptr, nullptr), kRegNoMoreItems);
}

TEST_P(RegistryConformance, DeletionsOfValuesKeysAndTrees) {
  const RegKey key = Create(kHkeyCurrentUser);
  Create(kHkeyCurrentUser, "Tree\\Leaf\\Deeper");
  Create(kHkeyCurrentUser, "Single");
  ASSERT_EQ(reg().SetValue(key, "V", kRegDword, Le32(1).data(), 4), kRegOk);

  EXPECT_EQ(reg().DeleteValue(key, "v"), kRegOk);
  EXPECT_EQ(Query(reg(), key, "V").rc, kRegFileNotFound);
  EXPECT_EQ(reg().DeleteValue(key, "V"), kRegFileNotFound);

  // Only the refusal is required, not a particular code; the Open that follows checks that nothing
  // below was removed either.
  EXPECT_NE(reg().DeleteKey(key, "Tree"), kRegOk) << "a key with subkeys stays";
  EXPECT_NE(Open(kHkeyCurrentUser, "Tree\\Leaf\\Deeper"), 0u);
  EXPECT_EQ(reg().DeleteKey(key, "single"), kRegOk);
  EXPECT_EQ(Open(kHkeyCurrentUser, "Single"), 0u);
  EXPECT_EQ(reg().DeleteKey(key, "Single"), kRegFileNotFound);

  // Takes Leaf and Deeper along with Tree, although handles to keys in that tree are still open
  // until TearDown.
  EXPECT_EQ(reg().DeleteTree(key, "Tree"), kRegOk);
  EXPECT_EQ(Open(kHkeyCurrentUser, "Tree"), 0u);
  EXPECT_EQ(reg().DeleteTree(key, "Tree"), kRegFileNotFound);
  EXPECT_TRUE(SubkeyNames(reg(), key).empty());
}

TEST_P(RegistryConformance, AHandleToADeletedKeyFails) {
  Create(kHkeyCurrentUser, "Gone");
  const RegKey gone = Open(kHkeyCurrentUser, "Gone");
  ASSERT_NE(gone, 0u);
  const RegKey parent = Open(kHkeyCurrentUser);
  ASSERT_EQ(reg().DeleteKey(parent, "Gone"), kRegOk);
  // As long as the call fails, each binding may choose its own code for a handle whose key is
  // gone.
  EXPECT_NE(reg().SetValue(gone, "V", kRegDword, Le32(1).data(), 4), kRegOk);
  EXPECT_NE(Query(reg(), gone, "V").rc, kRegOk);
  EXPECT_EQ(Open(kHkeyCurrentUser, "Gone"), 0u) << "a write through the stale handle must not bring it back";
}

TEST_P(RegistryConformance, AccessMasksAreHonoured) {
  // Gives EnumKey something to find. Without a subkey it would report the end of the list even
  // where the access allows listing.
  Create(kHkeyCurrentUser, "Sub");
  const RegKey full = Create(kHkeyCurrentUser);
  ASSERT_EQ(reg().SetValue(full, "V", kRegDword, Le32(1).data(), 4), kRegOk);
  const struct Case {
    const char* label;
    uint32_t access;
    bool query, set, enumKeys;
  } cases[] = {
      {"KEY_READ", kKeyRead, true, false, true},
      {"KEY_QUERY_VALUE", kKeyQueryValue, true, false, false},
      {"KEY_SET_VALUE", kKeySetValue, false, true, false},
      {"KEY_ALL_ACCESS", kKeyAllAccess, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Opens the common key again with nothing but the access of this case; the handle in full
    // keeps its own rights.
    const RegKey key = Open(kHkeyCurrentUser, "", c.access);
    ASSERT_NE(key, 0u);
    uint8_t data[4];
    uint32_t size = 4;
    EXPECT_EQ(reg().QueryValue(key, "V", nullptr, data, &size) == kRegOk, c.query);
    // Writes to "W", so that the "V" which the query reads stays the same through all the cases.
    EXPECT_EQ(reg().SetValue(key, "W", kRegDword, Le32(2).data(), 4) == kRegOk, c.set);
    char name[16];
    uint32_t length = sizeof name;
    EXPECT_EQ(reg().EnumKey(key, 0, name, &length) == kRegOk, c.enumKeys);
  }
}

TEST_P(RegistryConformance, InvalidHandlesAndArguments) {
  uint8_t data[4];
  uint32_t size = 4;
  EXPECT_EQ(reg().QueryValue(0, "V", nullptr, data, &size), kRegInvalidHandle);
  EXPECT_EQ(reg().SetValue(0, "V", kRegDword, Le32(1).data(), 4), kRegInvalidHandle)
      << "the settings key relies on this code for a write without a main key";
  RegKey key = 0;
  EXPECT_NE(reg().OpenKey(0, "Software", kKeyRead, &key), kRegOk);
  EXPECT_NE(reg().CreateKey(0x12340, "Software", 0, kKeyAllAccess, &key), kRegOk);

  // Despite its name this handle stays open. The one that gets closed is twice, a second handle to
  // the same key.
  const RegKey closed = Create(kHkeyCurrentUser, "Closed");
  RegKey twice = 0;
  ASSERT_EQ(reg().OpenKey(closed, "", kKeyAllAccess, &twice), kRegOk);
  EXPECT_EQ(reg().CloseKey(twice), kRegOk);
  EXPECT_NE(reg().SetValue(twice, "V", kRegDword, Le32(1).data(), 4), kRegOk) << "a closed handle is invalid";
  EXPECT_EQ(reg().CloseKey(kHkeyCurrentUser), kRegOk) << "closing a root does nothing";
  // Closing twice must not have ended the other handle to the key.
  EXPECT_EQ(reg().SetValue(closed, "V", kRegDword, Le32(1).data(), 4), kRegOk);
}

}  // namespace fx::platform::testing
