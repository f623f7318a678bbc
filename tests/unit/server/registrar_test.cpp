// The registry-script applier: the grammar, the registering and unregistering semantics, and the
// rule that a script that does not parse writes nothing.
#include "server/registrar.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "registration_fixture.h"

namespace fx::server::testing {
namespace {

using platform::kHkeyClassesRoot;

// Runs registry scripts through ApplyRegistryScript, or through UpdateRegistryFromResource for
// scripts held as resources, against the fixture's registry. Malformed scripts are tried in both
// directions, and a dump of the whole registry must stay the same. Valid scripts are applied and
// read back key by key; kScript serves the tests that register, tamper with the result and then
// register again or unregister.
HRESULT Apply(const std::string& script, bool doRegister, std::vector<RegistrarReplacement> replacements = {}) {
  return ApplyRegistryScript(script.data(), script.size(), doRegister, replacements);
}

class RegistrarTest : public RegistrationTest {
 protected:
  void SetUp() override {
    // Something already in the registry, which no failed script may change.
    WriteString(registry_, "CLSID\\{00000000-1111-2222-3333-444444444444}", nullptr, "Other Class");
    WriteString(registry_, "Existing", "Value", "kept");
  }
};

// PrintTo lets gtest show the label in its output instead of the raw bytes of the struct.
struct MalformedCase {
  const char* label;
  const char* script;
  friend void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.label; }
};

// WithParamInterface adds GetParam to the existing fixture, so the malformed cases run against the
// same seeded registry as the other tests.
class RegistrarMalformedTest : public RegistrarTest, public ::testing::WithParamInterface<MalformedCase> {};

// Most scripts start with a well-formed part, which a parser that applied as it read would write.
const MalformedCase kMalformed[] = {
    {"unknown root", "HKCR { Good }\r\nHKXX { A }"},
    {"root without block", "HKCR { Good }\r\nHKCR"},
    {"root with a value", "HKCR = s 'x' { A }"},
    {"missing close brace", "HKCR { Good { A }"},
    {"extra close brace", "HKCR { Good } }"},
    {"unterminated string", "HKCR { Good = s 'abc }"},
    {"quote inside a word", "HKCR { Good Ba'd }"},
    {"string glued to a brace", "HKCR { Good = s 'x'} }"},
    {"value without type", "HKCR { Good = 'x' }"},
    {"unsupported value type", "HKCR { Good = d '5' }"},
    {"unquoted value", "HKCR { Good = s Apartment }"},
    {"value type at end", "HKCR { Good = s"},
    {"val without value", "HKCR { Good { val ThreadingModel } }"},
    {"val directly below a root", "HKCR { Good val X = s 'y' }"},
    {"empty key name", "HKCR { Good '' }"},
    {"backslash in key name", "HKCR { Good 'A\\B' }"},
    {"unknown replacement", "HKCR { Good = s '%MODULE%' Bad = s '%NOSUCH%' }"},
    {"lone percent", "HKCR { Good = s '50% off' }"},
    {"element where a block opens", "HKCR { Good { = } }"},
};

TEST_P(RegistrarMalformedTest, FailsAndWritesNothing) {
  const std::string before = Dump();
  // Unregistering has to parse the whole script first as well, or the well-formed start would
  // already have removed keys.
  for (const bool doRegister : {true, false}) {
    SCOPED_TRACE(doRegister ? "register" : "unregister");
    // "Module" matches %MODULE% because replacement names ignore case, so the unknown replacement
    // case fails on %NOSUCH% alone.
    EXPECT_EQ(Apply(GetParam().script, doRegister, {{"Module", "m"}}), kScriptSyntaxError);
    EXPECT_EQ(Dump(), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Scripts, RegistrarMalformedTest, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<MalformedCase>& param) {
                           std::string name;
                           for (const char* p = param.param.label; *p != '\0'; ++p) {
                             // gtest accepts no spaces in a test name, so "unknown root" becomes
                             // "unknownroot". Labels must stay distinct once reduced this way.
                             if (std::isalnum(static_cast<unsigned char>(*p))) name.push_back(*p);
                           }
                           return name;
                         });

TEST_F(RegistrarTest, NestingBeyondTheLimitIsMalformed) {
  std::string script = "HKCR {";
  // The 70 nested blocks and the root's own make 71 opening braces, matched by the 71 closing ones
  // below. The script is balanced, so only its depth can make it fail.
  for (int i = 0; i < 70; ++i) script += " K {";
  for (int i = 0; i < 71; ++i) script += " }";
  const std::string before = Dump();
  EXPECT_EQ(Apply(script, true), kScriptSyntaxError);
  EXPECT_EQ(Dump(), before);
}

TEST_F(RegistrarTest, ReadsQuotedNamesReplacementsAndKeywordsOfAnyCase) {
  const std::string script =
      "hkey_classes_root\r\n{\r\n"
      "\tnoremove 'Top'\r\n\t{\r\n"
      "\t\t'It''s' = S 'a ''quoted'' value'\r\n"
      "\t\tFORCEREMOVE Sub = s '%module%|%Other%|100%%'\r\n"
      "\t\t{\r\n\t\t\tVAL 'Na me' = s ''\r\n\t\t}\r\n"
      "\t}\r\n}\r\n"
      "HKCU { Second }\r\n";
  // A replaced value is not scanned again.
  ASSERT_EQ(Apply(script, true, {{"MODULE", "C:\\x\\y.dll"}, {"other", "%MODULE%"}}), S_OK);
  EXPECT_EQ(ReadString(registry_, "Top\\It's"), "a 'quoted' value");
  // %module% gives the path, %Other% gives the literal text %MODULE%, which is left as it stands,
  // and 100%% gives 100%.
  EXPECT_EQ(ReadString(registry_, "Top\\Sub"), "C:\\x\\y.dll|%MODULE%|100%");
  // An empty string is a value that exists; ReadString gives nullopt for one that does not.
  EXPECT_EQ(ReadString(registry_, "Top\\Sub", "Na me"), "");
  EXPECT_TRUE(KeyExists(registry_, "Second", platform::kHkeyCurrentUser));
}

TEST_F(RegistrarTest, ReadsOnlyUpToAZeroByte) {
  // The explicit length keeps the text behind the zero byte: 13 characters, the zero and 10 more
  // make 24. Were that tail read, it would be a syntax error.
  const std::string script("HKCR { Good }\0 garbage {", 24);
  EXPECT_EQ(Apply(script, true), S_OK);
  EXPECT_TRUE(KeyExists(registry_, "Good"));
}

// One script with the three kinds of key: Keep is NoRemove, Forced is ForceRemove with a nested
// key and value, and Plain has no keyword but a listed child and value.
const char kScript[] =
    "HKCR\r\n{\r\n"
    "\tNoRemove Keep\r\n\t{\r\n"
    "\t\tForceRemove Forced = s 'f'\r\n\t\t{\r\n\t\t\tInner = s 'i'\r\n\t\t\t{\r\n\t\t\t\tval V = s 'v'\r\n"
    "\t\t\t}\r\n\t\t}\r\n"
    "\t\tPlain = s 'p'\r\n\t\t{\r\n\t\t\tLeaf = s 'l'\r\n\t\t\tval W = s 'w'\r\n\t\t}\r\n"
    "\t}\r\n}\r\n";

TEST_F(RegistrarTest, RegisteringTwiceRebuildsForceRemoveKeys) {
  ASSERT_EQ(Apply(kScript, true), S_OK);
  const std::string once = Dump();
  EXPECT_EQ(ReadString(registry_, "Keep\\Forced\\Inner", "V"), "v");
  EXPECT_EQ(ReadString(registry_, "Keep\\Plain", "W"), "w");

  WriteString(registry_, "Keep\\Forced\\Added", nullptr, "between");
  // One addition is a new key and the other a new value inside a key the script lists. Both must
  // go, because registering deletes the ForceRemove key with its whole subtree before building it
  // again.
  WriteString(registry_, "Keep\\Forced\\Inner", "Extra", "between");
  ASSERT_EQ(Apply(kScript, true), S_OK);
  EXPECT_EQ(Dump(), once);
}

TEST_F(RegistrarTest, UnregisteringRemovesWhatTheScriptListsAndKeepsForeignChildren) {
  ASSERT_EQ(Apply(kScript, true), S_OK);
  ASSERT_EQ(Apply(kScript, false), S_OK);
  // Keep is a NoRemove key: it stays, empty.
  EXPECT_TRUE(KeyExists(registry_, "Keep"));
  EXPECT_FALSE(KeyExists(registry_, "Keep\\Forced"));
  EXPECT_FALSE(KeyExists(registry_, "Keep\\Plain"));

  // A plain key that gained a child the script does not list is kept, without its listed parts.
  ASSERT_EQ(Apply(kScript, true), S_OK);
  // The same kind of foreign child is put under both keys: Plain must survive because of it, while
  // Forced is deleted whatever it holds.
  WriteString(registry_, "Keep\\Plain\\Foreign", nullptr, "someone else's");
  WriteString(registry_, "Keep\\Forced\\Foreign", nullptr, "goes with its ForceRemove parent");
  ASSERT_EQ(Apply(kScript, false), S_OK);
  EXPECT_TRUE(KeyExists(registry_, "Keep\\Plain\\Foreign"));
  EXPECT_FALSE(KeyExists(registry_, "Keep\\Plain\\Leaf"));
  // The listed value W is removed even though its key stays for the sake of Foreign.
  EXPECT_EQ(ReadString(registry_, "Keep\\Plain", "W"), std::nullopt);
  EXPECT_FALSE(KeyExists(registry_, "Keep\\Forced"));

  // Unregistering what is not there passes over it.
  EXPECT_EQ(Apply("HKCR { NoRemove Absent { Gone { val X = s 'x' } ForceRemove Also } }", false), S_OK);
  // Walking through a NoRemove key while unregistering must not create it.
  EXPECT_FALSE(KeyExists(registry_, "Absent"));
}

TEST_F(RegistrarTest, RegistryFailureIsReturnedAndStopsRegistration) {
  DenyWrites(registry_);
  // The HRESULT wraps Win32 error 5, access denied, so the caller sees the registry's own error
  // and not kScriptSyntaxError.
  EXPECT_EQ(Apply(kScript, true), static_cast<HRESULT>(0x80070005u));
  registry_.ClearFailures();
  // Keep is the first key the script would create, so its absence shows that nothing below it was
  // written.
  EXPECT_FALSE(KeyExists(registry_, "Keep"));
}

TEST_F(RegistrarTest, MissingResourceGivesTheLookupCode) {
  // The low word 0x716 is 1814, the code for a resource id that is not found. Once the resource is
  // added, the same call succeeds.
  EXPECT_EQ(UpdateRegistryFromResource(101, true, {}), static_cast<HRESULT>(0x80070716u));
  runtime_.resources[{"REGISTRY", 101}] = "HKCR { FromResource }";
  EXPECT_EQ(UpdateRegistryFromResource(101, true, {}), S_OK);
  EXPECT_TRUE(KeyExists(registry_, "FromResource"));
}

}  // namespace
}  // namespace fx::server::testing
