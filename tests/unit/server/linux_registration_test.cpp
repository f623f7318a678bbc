// The Linux registration services: the resources of the attached module image, the string and path
// functions, and what a registration leaves in the registry store and takes away again.
#include "linux_registration_runtime.h"

#include "linux_file_registry.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <iterator>
#include <string>
#include <vector>

#include "module_image.h"
#include "registration_fixture.h"
#include "server/registration.h"
#include "tonavex/tonavex.h"

namespace fx::server::testing {
namespace {

using platform::GetLinuxRegistrationRuntime;
using platform::HresultFromWin32;

// The effect module's image attached to the binding for the life of the object, as the module
// attaches it when loaded.
class AttachedImage {
 public:
  // Attaches the module's own image by default; a null pointer means that no image is attached.
  // The binding keeps the pointer for its later lookups, so the image has to outlive this object.
  explicit AttachedImage(const platform::ModuleImage* image = &platform::LinuxModuleImage()) {
    platform::AttachModuleImage(image);
  }
  // Detaches whatever is attached and does not bring back an earlier image, so two of these
  // objects must not overlap in time.
  ~AttachedImage() { platform::AttachModuleImage(nullptr); }
  // Copying is ruled out because the copy's destructor would detach the image while the original
  // still counts on it.
  AttachedImage(const AttachedImage&) = delete;
  AttachedImage& operator=(const AttachedImage&) = delete;
};

// A file that cannot be opened gives an empty string, which is why callers first check that the
// result is not empty.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds the string from pointer and size, so a null inside the resource or a missing terminator
// makes no difference. A failed lookup yields a marker text that then shows up in the failed
// comparison.
std::string Resource(const char* type, uint32_t id) {
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  if (FAILED(GetLinuxRegistrationRuntime().FindModuleResource(type, id, &data, &size))) return "<missing>";
  return std::string(reinterpret_cast<const char*>(data), size);
}

class LinuxResourcesTest : public ::testing::Test {
 protected:
  // Constructed before each test body and destroyed after it, so the lookups below have the
  // module's image attached.
  AttachedImage image_;
};

TEST_F(LinuxResourcesTest, RegistryScriptsAreTheBytesOfTheResourceFiles) {
  const struct {
    uint32_t id;
    const char* file;
  } kScripts[] = {{101, "tonavex.rgs"}, {107, "tonavex_prop_page.rgs"}};
  for (const auto& s : kScripts) {
    SCOPED_TRACE(s.file);
    const std::string file = ReadFile(std::string(FX_RESOURCE_DIR) + "/" + s.file);
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(Resource("REGISTRY", s.id), file);
    // The same lookup with the type in lower case, since type names match without regard to case.
    EXPECT_EQ(Resource("registry", s.id), file);
    // Lines end with CR LF, the last one included, so nothing converted the file's line ends.
    ASSERT_GE(file.size(), 3u);
    EXPECT_EQ(file.substr(file.size() - 3), "}\r\n");
    for (size_t i = 0; i < file.size(); ++i) {
      // The two checks complement each other: this one finds an LF without a CR before it, the
      // next a CR without an LF after it. The bounds are tested first so that neither reads
      // outside the string.
      if (file[i] == '\n') {
        EXPECT_TRUE(i > 0 && file[i - 1] == '\r') << "bare LF at byte " << i;
      }
      if (file[i] == '\r') {
        EXPECT_TRUE(i + 1 < file.size() && file[i + 1] == '\n') << "bare CR at byte " << i;
      }
    }
  }
  EXPECT_EQ(GetLinuxRegistrationRuntime().FindModuleResource("REGISTRY", 102, nullptr, nullptr), E_POINTER);
  const uint8_t* data = nullptr;
  uint32_t size = 0;
  // The two kinds of miss have separate codes: 1814 for an id that a known type does not have,
  // 1813 for a type that the image does not have. Neither leaves a pointer behind in data.
  EXPECT_EQ(GetLinuxRegistrationRuntime().FindModuleResource("REGISTRY", 108, &data, &size), HresultFromWin32(1814));
  EXPECT_EQ(GetLinuxRegistrationRuntime().FindModuleResource("NOSUCHTYPE", 101, &data, &size), HresultFromWin32(1813));
  EXPECT_EQ(data, nullptr);
}

TEST_F(LinuxResourcesTest, StringTableIsTheResourceScriptsTable) {
  const struct {
    uint32_t id;
    const char* text;
  } kStrings[] = {{100, "Tonavex"},
                  {102, "Norvale Velura"},
                  {103, "Description of Tonavex plugin."},
                  {104, "Tonavex Plug-in Sample"},
                  {105, "Help File Name"},
                  {106, "Tonavex Settings"}};
  auto& runtime = GetLinuxRegistrationRuntime();
  for (const auto& s : kStrings) {
    SCOPED_TRACE(s.id);
    char buffer[512];
    // The result is the length without the terminator, so Tonavex gives 7.
    EXPECT_EQ(runtime.LoadString(s.id, buffer, sizeof buffer), static_cast<int32_t>(std::strlen(s.text)));
    EXPECT_STREQ(buffer, s.text);
  }
  // Room for four characters and the null. The filling makes it visible whether a call wrote
  // anything.
  char buffer[5] = "xxxx";
  EXPECT_EQ(runtime.LoadString(101, buffer, sizeof buffer), 0);
  // The full text has 14 characters. It is cut to the four that fit before the null, and the
  // result is the number copied and not the full length.
  EXPECT_EQ(runtime.LoadString(102, buffer, sizeof buffer), 4);
  EXPECT_STREQ(buffer, "Norv");
}

// The services answer from the attached image and from nothing else: with no image, or with one
// that lacks a part, as a module without that part; detaching takes the resources away again.
TEST(LinuxModuleImageTest, ServicesAnswerFromTheAttachedImageOnly) {
  static constexpr uint8_t kScript[] = {'x', 0};
  // One resource of the right type under another id, which separates a missing id (1814) from a
  // missing type (1813) in the cases below. The size of 1 leaves the trailing zero out of the
  // resource.
  static constexpr platform::ModuleResource kOtherScript[] = {{"REGISTRY", 7, kScript, 1}};
  static constexpr platform::ModuleImage kEmpty{nullptr, 0, nullptr, 0, nullptr};
  static constexpr platform::ModuleImage kScriptOnly{kOtherScript, 1, nullptr, 0, nullptr};
  auto& runtime = GetLinuxRegistrationRuntime();
  char modulePath[PATH_MAX];
  ASSERT_GT(runtime.GetModuleFileName(modulePath, sizeof modulePath), 0u);
  const struct {
    const char* name;
    const platform::ModuleImage* image;
    HRESULT script;        // REGISTRY 101
    HRESULT typeLibrary;   // LoadTypeLib of the module's path
    int32_t friendlyName;  // length of string 102
  } kCases[] = {
      {"none", nullptr, HresultFromWin32(1813), platform::kTypeECantLoadLibrary, 0},
      {"empty", &kEmpty, HresultFromWin32(1813), platform::kTypeECantLoadLibrary, 0},
      {"another script only", &kScriptOnly, HresultFromWin32(1814), platform::kTypeECantLoadLibrary, 0},
      {"the module's", &platform::LinuxModuleImage(), S_OK, S_OK, 14},
      {"none again", nullptr, HresultFromWin32(1813), platform::kTypeECantLoadLibrary, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // Attached for one pass and detached at its end. The last case runs after the module's image
    // was in place, so it would catch an answer kept from that image.
    AttachedImage attached(c.image);
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    EXPECT_EQ(runtime.FindModuleResource("REGISTRY", 101, &data, &size), c.script);
    // The pointer must be set exactly when the call succeeds, so a failed lookup cannot hand out
    // data.
    EXPECT_EQ(data != nullptr, SUCCEEDED(c.script));

    platform::TypeLibrary* library = nullptr;
    EXPECT_EQ(runtime.LoadTypeLib(modulePath, &library), c.typeLibrary);
    EXPECT_EQ(library != nullptr, SUCCEEDED(c.typeLibrary));
    if (library != nullptr) {
      platform::TypeLibAttributes attributes{};
      EXPECT_EQ(library->GetLibAttr(&attributes), S_OK);
      EXPECT_TRUE(attributes.guid == LIBID_ITonavexLib);
      EXPECT_EQ(attributes.majorVersion, 1u);
      // A successful LoadTypeLib hands the caller a reference, which is given back here.
      library->Release();
    }

    // Starts as a non-empty string, so the empty result expected after a failed load shows that
    // LoadString itself wrote the terminator.
    char buffer[64] = "x";
    EXPECT_EQ(runtime.LoadString(kFriendlyNameStringId, buffer, sizeof buffer), c.friendlyName);
    if (c.friendlyName == 0) {
      EXPECT_STREQ(buffer, "");
    }
  }
}

TEST(LinuxRuntimeTest, WidensUtf8ToUtf16) {
  // One U+FFFD stands for a whole rejected sequence: the three bytes ED A0 80 give a single one. A
  // byte that cannot continue a sequence is not swallowed, so E2 82 followed by x gives U+FFFD and
  // then x.
  const struct {
    const char* text;
    std::u16string wide;
  } kCases[] = {
      {"Norvale Velura", u"Norvale Velura"},
      {"", u""},
      {"caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFF" "b", u"a\uFFFDb"},
      {"\xE2\x82", u"\uFFFD"},
      {"\xC0\xAF", u"\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD"},                  // a surrogate
      {"\xE2\x82" "x", u"\uFFFDx"},                  // cut short
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    WCHAR buffer[32];
    const int32_t n = GetLinuxRegistrationRuntime().WidenAnsi(c.text, buffer, 32);
    // The result counts the terminator. The four bytes F0 9F 98 80 become a surrogate pair, so
    // that case returns 3.
    ASSERT_EQ(n, static_cast<int32_t>(c.wide.size() + 1));
    EXPECT_EQ(std::u16string(buffer, static_cast<size_t>(n - 1)), c.wide);
    EXPECT_EQ(buffer[n - 1], 0);
  }
  // The text needs four units with its terminator. With room for three the call returns 0 and does
  // not shorten the text, unlike LoadString.
  WCHAR small[3];
  EXPECT_EQ(GetLinuxRegistrationRuntime().WidenAnsi("abc", small, 3), 0);
}

TEST(LinuxRuntimeTest, ModulePathIsTheFullPathOfTheLoadedFile) {
  // This code is linked into the test program itself.
  char expected[PATH_MAX];
  // The link names the running executable, and realpath turns it into an absolute path without
  // symbolic links, the form the runtime is expected to return.
  ASSERT_NE(realpath("/proc/self/exe", expected), nullptr);
  char path[PATH_MAX];
  const uint32_t length = GetLinuxRegistrationRuntime().GetModuleFileName(path, sizeof path);
  EXPECT_EQ(length, std::strlen(expected));
  EXPECT_STREQ(path, expected);

  char small[8];
  // When the path does not fit, the result is the buffer size, here 8. A complete path returns
  // less than the size, so the caller can tell the two apart. The cut text still ends in a null,
  // after seven characters.
  EXPECT_EQ(GetLinuxRegistrationRuntime().GetModuleFileName(small, sizeof small), sizeof small);
  EXPECT_EQ(small[7], '\0');
}

// Against the persistent store of the Linux build, in a directory of its own.
class LinuxRegistrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/tonavex-registration-XXXXXX";
    // Replaces the X characters in place, so dir has to be a writable array and not a pointer to a
    // literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    directory_ = dir;
    const char* previous = getenv("TONAVEX_REGISTRY_DIR");
    // Copied before setenv runs, since that call may invalidate the pointer from getenv.
    if (previous != nullptr) previousDirectory_ = previous;
    setenv("TONAVEX_REGISTRY_DIR", dir, 1);
    // Depends on the variable set just above: DefaultDirectory reads it, and the next line
    // confirms that the store did not land in the user's own configuration.
    store_ = std::make_unique<platform::LinuxFileRegistry>(platform::LinuxFileRegistry::DefaultDirectory());
    ASSERT_EQ(store_->Directory(), directory_);
    platform::Services s{};
    // RegisterServer and UpdateTypeLibrary are called without a store, so these services are how
    // their changes reach the one the test inspects.
    s.registry = store_.get();
    s.registration = &GetLinuxRegistrationRuntime();
    services_.emplace(s);

    char path[PATH_MAX];
    ASSERT_GT(GetLinuxRegistrationRuntime().GetModuleFileName(path, sizeof path), 0u);
    modulePath_ = path;
    // What a system holds already: other classes, DMOs, libraries and interfaces.
    WriteString(*store_, "CLSID\\{00000000-1111-2222-3333-444444444444}", nullptr, "Other Class");
    // Like its neighbours here, this entry lies below a parent key that the registration also
    // uses. Unregistering by deleting a whole parent would take it away and change the exported
    // text.
    WriteString(*store_,
                "DirectShow\\MediaObjects\\Categories\\d990ee14-776c-4723-be46-3da2f56f10b9\\"
                "00000000-1111-2222-3333-555555555555",
                nullptr, "");
    WriteString(*store_, "DirectShow\\MediaObjects\\00000000-1111-2222-3333-555555555555", nullptr, "Other DMO");
    WriteString(*store_, "TypeLib\\{00000000-1111-2222-3333-666666666666}\\1.0", nullptr, "Other Library");
    WriteString(*store_, "Interface\\{00000000-1111-2222-3333-777777777777}", nullptr, "IOther");
  }

  void TearDown() override {
    // Null when SetUp stopped before the store was made, as TearDown runs after a failed SetUp
    // too.
    if (store_) {
      // Every key opened during the test, by the helpers or by the registration code, must have
      // been closed by now.
      EXPECT_EQ(store_->OpenHandleCount(), 0u);
    }
    // The services hold a plain pointer to the store, so they go first.
    services_.reset();
    store_.reset();
    if (previousDirectory_) {
      setenv("TONAVEX_REGISTRY_DIR", previousDirectory_->c_str(), 1);
    } else {
      unsetenv("TONAVEX_REGISTRY_DIR");
    }
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  // The whole store, as its files hold it.
  std::string Export() {
    std::string text;
    EXPECT_EQ(store_->Export(&text), platform::kRegOk);
    return text;
  }

  // Returns nothing for a missing key, a failed query or a type other than kRegBinary, so
  // comparing the bytes checks the type as well.
  std::vector<uint8_t> ReadBinary(const char* path, const char* name) {
    platform::RegKey key = 0;
    if (store_->OpenKey(platform::kHkeyClassesRoot, path, platform::kKeyRead, &key) != platform::kRegOk) return {};
    std::vector<uint8_t> data(256);
    // Holds the capacity, 256, on the way in and the length of the value on the way out, to which
    // the vector is then cut.
    uint32_t size = static_cast<uint32_t>(data.size());
    uint32_t type = 0;
    const int32_t rc = store_->QueryValue(key, name, &type, data.data(), &size);
    store_->CloseKey(key);
    if (rc != platform::kRegOk || type != platform::kRegBinary) return {};
    data.resize(size);
    return data;
  }

  std::string directory_;
  // Empty when the variable was not set, in which case TearDown removes it and does not set it to
  // an empty text.
  std::optional<std::string> previousDirectory_;
  std::unique_ptr<platform::LinuxFileRegistry> store_;
  std::optional<platform::ScopedServices> services_;
  std::string modulePath_;
  // As a member it is attached before SetUp runs, and it stays attached until after TearDown.
  AttachedImage image_;
};

constexpr DMO_PARTIAL_MEDIATYPE kTypes[] = {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2}};
// The kFxCategoryEnd entry closes the list, as the table carries no count.
constexpr FxCategoryEntry kCategories[] = {{kFxCategoryImplemented, &CATID_VideoFxPlugin}, {kFxCategoryEnd, nullptr}};
// Gives its title as a string id, so the stored name comes from the module's string table. The 1
// is the number of entries in kTypes.
constexpr FxDmoEntry kEffectDmo{kFriendlyNameStringId, kTypes, 1};
constinit FxClassEntry kClasses[] = {
    {&CLSID_Tonavex, &TonavexUpdateRegistry, nullptr, nullptr, nullptr, kCategories, &kEffectDmo, nullptr}, {}};
const ServerRegistration kServer{kClasses, true};

// Takes the whole store as text before and after, so the round trip is judged on everything in it
// and not just on the keys named here.
TEST_F(LinuxRegistrationTest, RegisterStoresWhatTheSystemWouldAndUnregisterRestoresTheStore) {
  const std::string before = Export();
  ASSERT_EQ(RegisterServer(kServer), S_OK);

  const char* kDmo = "DirectShow\\MediaObjects\\3d6a9c41-72b8-4e05-9a1c-5f0e8b27d613";
  EXPECT_EQ(ReadString(*store_, kDmo), "Norvale Velura");
  // Named as DMORegister names them (DMOEnum finds no other form): no braces.
  EXPECT_FALSE(KeyExists(*store_, "DirectShow\\MediaObjects\\{3D6A9C41-72B8-4E05-9A1C-5F0E8B27D613}"));
  // The stored value is the memory image of the media type array, so the expected bytes are copied
  // straight from kTypes.
  std::vector<uint8_t> types(sizeof kTypes);
  std::memcpy(types.data(), kTypes, sizeof kTypes);
  EXPECT_EQ(ReadBinary(kDmo, "InputTypes"), types);
  // The entry has a single type list, which is expected under both directions.
  EXPECT_EQ(ReadBinary(kDmo, "OutputTypes"), types);
  EXPECT_TRUE(KeyExists(*store_,
                        "DirectShow\\MediaObjects\\Categories\\d990ee14-776c-4723-be46-3da2f56f10b9\\"
                        "3d6a9c41-72b8-4e05-9a1c-5f0e8b27d613"));

  const std::string cls = kClassKey;
  EXPECT_EQ(ReadString(*store_, cls.c_str()), "Tonavex Class");
  EXPECT_EQ(ReadString(*store_, (cls + "\\InprocServer32").c_str()), modulePath_);
  EXPECT_EQ(ReadString(*store_, (cls + "\\InprocServer32").c_str(), "ThreadingModel"), "Apartment");
  EXPECT_TRUE(KeyExists(*store_, (cls + "\\Implemented Categories\\{5C2E9F17-8A04-4B63-9D1E-0F7A3B6C2E48}").c_str()));
  // The table has no entry for the property page, so its class key must not appear.
  EXPECT_FALSE(KeyExists(*store_, kPropPageKey));

  const std::string lib = "TypeLib\\{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}\\1.0";
  EXPECT_EQ(ReadString(*store_, lib.c_str()), "Tonavex 1.0 Type Library");
  EXPECT_EQ(ReadString(*store_, (lib + "\\FLAGS").c_str()), "0");
  // Taking the characters up to and including the last slash keeps that slash: /a/b/prog gives
  // /a/b/.
  EXPECT_EQ(ReadString(*store_, (lib + "\\HELPDIR").c_str()), modulePath_.substr(0, modulePath_.rfind('/') + 1));
  EXPECT_EQ(ReadString(*store_, (lib + "\\0\\win32").c_str()), modulePath_);
  const std::string itf = "Interface\\{A4E8D136-5F02-4C9B-8D71-0B6C3E92F5A8}";
  EXPECT_EQ(ReadString(*store_, itf.c_str()), "ITonavex");
  EXPECT_EQ(ReadString(*store_, (itf + "\\ProxyStubClsid32").c_str()), "{00020424-0000-0000-C000-000000000046}");
  EXPECT_EQ(ReadString(*store_, (itf + "\\TypeLib").c_str()), "{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}");
  EXPECT_EQ(ReadString(*store_, (itf + "\\TypeLib").c_str(), "Version"), "1.0");

  // Registering again gives the same store.
  const std::string registered = Export();
  ASSERT_EQ(RegisterServer(kServer), S_OK);
  EXPECT_EQ(Export(), registered);

  ASSERT_EQ(UnregisterServer(kServer), S_OK);
  // Equal text means that the neighbours from SetUp survived and that no emptied parent key stayed
  // behind.
  EXPECT_EQ(Export(), before);
  // Unregistering what is not registered changes nothing either.
  ASSERT_EQ(UnregisterServer(kServer), S_OK);
  EXPECT_EQ(Export(), before);
}

// Runs the type library step alone and then alters the store so that two of its keys belong to
// someone else before they are taken away.
TEST_F(LinuxRegistrationTest, TypeLibUnregistrationKeepsWhatAnotherRegistrationOwns) {
  ASSERT_EQ(UpdateTypeLibrary(true), S_OK);
  // Another locale of the same version, and the interface taken over by another library.
  WriteString(*store_, "TypeLib\\{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}\\1.0\\409\\win32", nullptr, "/other");
  // Overwrites the library id that the registration stored below the interface, which from here on
  // names a different owner.
  WriteString(*store_, "Interface\\{A4E8D136-5F02-4C9B-8D71-0B6C3E92F5A8}\\TypeLib", nullptr,
              "{00000000-1111-2222-3333-666666666666}");
  ASSERT_EQ(UpdateTypeLibrary(false), S_OK);
  // The locale registered here, 0, goes, while the version key above it stays because 409 still
  // lives below it. The interface stays because its TypeLib no longer names this library.
  EXPECT_FALSE(KeyExists(*store_, "TypeLib\\{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}\\1.0\\0"));
  EXPECT_TRUE(KeyExists(*store_, "TypeLib\\{C27F05E9-8B1D-4A46-93E2-6B3A0D9F4C71}\\1.0\\409\\win32"));
  EXPECT_TRUE(KeyExists(*store_, "Interface\\{A4E8D136-5F02-4C9B-8D71-0B6C3E92F5A8}"));
}

}  // namespace
}  // namespace fx::server::testing
