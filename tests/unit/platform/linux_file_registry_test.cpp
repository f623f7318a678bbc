// The file-backed registry store: what its files hold, how it treats files it cannot parse, where
// it lives, and what happens when writers die or run at the same time.
#include "linux_file_registry.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "reg_export_format.h"
#include "temp_dir.h"

namespace fx::platform {
namespace {

using testing::TempDir;
using Bytes = std::vector<uint8_t>;

// Drives a file-backed registry through its public calls and then looks at the hive files
// directly, so that both the returned codes and the bytes on disk are checked. Values go in
// through SetDword and come back through GetValue, while ReadFile and WriteFile bypass the store
// to inspect or plant file contents. The fixture gives each test a fresh directory. Tests that
// need a second process fork, and the child opens the store or its lock file anew, so the two
// sides meet in the files and not in shared objects. Pipes put the two sides in order where timing
// matters.
Bytes Le32(uint32_t v) {
  // Low byte first, the order in which a kRegDword is stored and compared here: 0x50 gives the
  // bytes 50 00 00 00. Each cast keeps the lowest eight bits of its shifted value.
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

// Gives nullopt when the file cannot be opened, which lets a test tell a hive without a file from
// one with an empty file. Binary mode leaves the CR LF line ends as they are.
std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  // For an empty file this insertion sets failbit on the output stream, but str() still returns an
  // empty string, so the caller gets a value and not nullopt.
  out << in.rdbuf();
  return out.str();
}

// Replaces the content in place without taking the store's lock, so no other process may be
// writing. The directory has to exist, since ofstream creates files but no directories; tests that
// plant a hive before the first store write call create_directories first.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Creates the key when it is missing, and returns the code of the first call that fails. A caller
// therefore sees kRegBadDb or kRegTimeout whichever of CreateKey and SetValue reported it.
int32_t SetDword(Registry& reg, RegKey root, const char* path, const char* name, uint32_t value) {
  RegKey key = 0;
  if (const int32_t rc = reg.CreateKey(root, path, 0, kKeyAllAccess, &key)) return rc;
  // The vector returned by Le32 lives until the end of this full expression, so its data() pointer
  // stays valid during the call. The code is kept in rc so that the key is closed on failure too.
  const int32_t rc = reg.SetValue(key, name, kRegDword, Le32(value).data(), 4);
  reg.CloseKey(key);
  return rc;
}

// Folds a missing key, a missing value and a failed query into nullopt, so one comparison with the
// expected bytes covers presence and content. The stored type is not looked at.
std::optional<Bytes> GetValue(Registry& reg, RegKey root, const char* path, const char* name) {
  RegKey key = 0;
  if (reg.OpenKey(root, path, kKeyRead, &key) != kRegOk) return std::nullopt;
  uint8_t data[8192];
  // Passed in as the capacity of the buffer and replaced by the number of bytes the value has,
  // which is how much of data is returned.
  uint32_t size = sizeof data;
  const int32_t rc = reg.QueryValue(key, name, nullptr, data, &size);
  reg.CloseKey(key);
  if (rc != kRegOk) return std::nullopt;
  return Bytes(data, data + size);
}

class LinuxFileRegistryTest : public ::testing::Test {
 protected:
  std::string HiveFile(int hive) const { return store_.HiveFilePath(hive); }

  TempDir temp_;
  // Relies on member order: temp_ is built before this path is formed, and store_ after it.
  // Destruction runs the other way, so the store is gone before the directory is deleted. The
  // subdirectory itself does not exist until something writes.
  std::string dir_ = temp_.path() + "/store";
  LinuxFileRegistry store_{dir_};
};

// Compares one hive byte for byte and then reads it through a second instance, so a mistake shared
// by the writer and the reader would still show in the literal text.
TEST_F(LinuxFileRegistryTest, EachHiveIsAnExportFileThatAnotherInstanceReadsBack) {
  ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\Norvale\\Mira5\\Tonavex", "Scale", 50), kRegOk);
  RegKey key = 0;
  ASSERT_EQ(store_.OpenKey(kHkeyCurrentUser, "Software\\Norvale\\Mira5\\Tonavex", kKeyAllAccess, &key), kRegOk);
  // Holds both characters that the text format escapes. A backslash or quote gets a backslash in
  // front, so the pair before clip becomes four characters in the file.
  const std::string path = "C:\\Media\\\"clip\"";
  // The empty name addresses the key's default value, written as @ in the file. The size counts
  // the terminating null: 15 characters make 16 bytes.
  ASSERT_EQ(store_.SetValue(key, "", kRegSz, reinterpret_cast<const uint8_t*>(path.c_str()),
                            static_cast<uint32_t>(path.size() + 1)),
            kRegOk);
  // The strings a and b, each with its null, and one more null that closes the list. The file
  // holds UTF-16 units, low byte first, so these five bytes become ten:
  // 61,00,00,00,62,00,00,00,00,00.
  const Bytes list = {'a', 0, 'b', 0, 0};
  ASSERT_EQ(store_.SetValue(key, "Na\"me\\", kRegMultiSz, list.data(), 5), kRegOk);
  store_.CloseKey(key);
  ASSERT_EQ(SetDword(store_, kHkeyLocalMachine, "Software\\Norvale\\Mira5", "CPUCHECK", 3), kRegOk);

  // Parent keys get a line of their own even without values, and values stand in the order they
  // were set. The number 50 appears as eight hexadecimal digits, 00000032.
  EXPECT_EQ(ReadFile(HiveFile(TreeRegistry::kCurrentUserHive)),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5]\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5\\Tonavex]\r\n"
            "\"Scale\"=dword:00000032\r\n"
            "@=\"C:\\\\Media\\\\\\\"clip\\\"\"\r\n"
            "\"Na\\\"me\\\\\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
            "\r\n");
  const std::optional<std::string> machine = ReadFile(HiveFile(TreeRegistry::kLocalMachineHive));
  ASSERT_TRUE(machine.has_value());
  EXPECT_NE(machine->find("[HKEY_LOCAL_MACHINE\\Software\\Norvale\\Mira5]\r\n\"CPUCHECK\"=dword:00000003\r\n"),
            std::string::npos);
  EXPECT_FALSE(ReadFile(HiveFile(TreeRegistry::kClassesRootHive)).has_value()) << "an unused hive has no file";

  LinuxFileRegistry other(dir_);
  RegNode mine, theirs;
  ASSERT_EQ(store_.ReadHiveTree(kHkeyCurrentUser, &mine), kRegOk);
  ASSERT_EQ(other.ReadHiveTree(kHkeyCurrentUser, &theirs), kRegOk);
  EXPECT_TRUE(mine == theirs);
  // Path and value name are given in a different case from the stored ones and must still match.
  // The ten bytes in the file come back as the five that were set.
  EXPECT_EQ(GetValue(other, kHkeyCurrentUser, "software\\norvale\\mira5\\tonavex", "na\"ME\\"), list);
}

// The planted file differs from what the store writes: bare LF line ends, a comment, no blank
// lines, and a deep key with no lines for its parents.
TEST_F(LinuxFileRegistryTest, AHandEditedFileIsReadAndKeptOnTheNextWrite) {
  std::filesystem::create_directories(dir_);
  WriteFile(HiveFile(TreeRegistry::kCurrentUserHive),
            "Windows Registry Editor Version 5.00\n"
            "; edited by hand\n"
            "[HKEY_CURRENT_USER\\Software\\Norvale\\Mira5\\Tonavex]\n"
            "\"Intensity\"=dword:00000050\n"
            "\"Note\"=\"kept\"\n");
  // The digits in the file are hexadecimal, so the number is 0x50, which is 80 in decimal.
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Norvale\\Mira5\\Tonavex", "Intensity"), Le32(0x50));
  // Adds a third value to a key the store did not create. If the store wrote out its own change
  // without the parsed content, the two reads that follow would find nothing.
  ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\Norvale\\Mira5\\Tonavex", "Scale", 7), kRegOk);
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Norvale\\Mira5\\Tonavex", "Intensity"), Le32(0x50));
  // The quoted text in the file has no terminator, yet the value reads back with one: four letters
  // and a null.
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Norvale\\Mira5\\Tonavex", "Note"),
            (Bytes{'k', 'e', 'p', 't', 0}));
}

TEST_F(LinuxFileRegistryTest, AFileThatCannotBeParsedIsNeverOverwritten) {
  // Each text fails in its own way: no header line, 5x as a number, a key below the wrong root,
  // and a continuation backslash with no line after it.
  const struct Case {
    const char* label;
    std::string text;
  } cases[] = {
      {"not a registry file", "Scale=50\n"},
      {"a broken line", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"Scale\"=dword:5x\n"},
      {"another hive's key", "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\A]\n\"Scale\"=dword:5\n"},
      {"cut off in a list", "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\A]\n\"Blob\"=hex:01,\\"},
  };
  std::filesystem::create_directories(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string file = HiveFile(TreeRegistry::kCurrentUserHive);
    WriteFile(file, c.text);
    RegKey key = 0;
    EXPECT_EQ(store_.OpenKey(kHkeyCurrentUser, "A", kKeyRead, &key), kRegFileNotFound) << "reads see no values";
    char name[64];
    uint32_t length = sizeof name;
    EXPECT_EQ(store_.EnumKey(kHkeyCurrentUser, 0, name, &length), kRegNoMoreItems);
    EXPECT_EQ(SetDword(store_, kHkeyCurrentUser, "A", "Scale", 1), kRegBadDb);
    // Sets a value on the predefined root, so there is no CreateKey that could fail first and
    // SetValue itself has to refuse.
    EXPECT_EQ(store_.SetValue(kHkeyCurrentUser, "Root", kRegDword, Le32(1).data(), 4), kRegBadDb);
    // Reads report that A does not exist, but the delete must answer kRegBadDb and not a missing
    // key, because the true content of the hive is unknown.
    EXPECT_EQ(store_.DeleteTree(kHkeyCurrentUser, "A"), kRegBadDb);
    EXPECT_EQ(ReadFile(file), c.text);
    EXPECT_EQ(SetDword(store_, kHkeyLocalMachine, "A", "Scale", 1), kRegOk) << "the other hives stay writable";
  }
}

TEST_F(LinuxFileRegistryTest, TheDirectoryIsMadeOnTheFirstWriteAndFileModesAreKept) {
  const std::string nested = temp_.path() + "/a/b/tonavex";
  LinuxFileRegistry store(nested);
  RegKey key = 0;
  // A directory that does not exist reads as an empty registry and is not an error of its own.
  EXPECT_EQ(store.OpenKey(kHkeyCurrentUser, "Software", kKeyRead, &key), kRegFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(nested)) << "reading does not create anything";

  // Three directory levels are missing at this point, a, b and tonavex, and this one write has to
  // make them.
  ASSERT_EQ(SetDword(store, kHkeyCurrentUser, "Software", "V", 1), kRegOk);
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries and leaves the permissions.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string file = store.HiveFilePath(TreeRegistry::kCurrentUserHive);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Differs from the 0600 of a new file, so a rewrite that put a fresh file in place without
  // carrying the mode over would show up as 0600.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ASSERT_EQ(SetDword(store, kHkeyCurrentUser, "Software", "V", 2), kRegOk);
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Nothing but the hive files and the lock file remain.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(nested)) names.push_back(entry.path().filename());
  // Directory iteration has no defined order. In byte order the upper-case H sorts before the
  // lower-case r.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"HKEY_CURRENT_USER.reg", "registry.lock"}));
}

// Plays the part of a writer that died while filling its temporary file: the hive is whole, and
// the .tmp beside it breaks off inside a value name.
TEST_F(LinuxFileRegistryTest, ALeftoverTemporaryFileChangesNothing) {
  ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "K", "Old", 1), kRegOk);
  const std::string temp = HiveFile(TreeRegistry::kCurrentUserHive) + ".tmp";
  WriteFile(temp, "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n\"Half");
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "K", "Old"), Le32(1));
  // This write meets a .tmp name that is already taken. It must neither fail nor pick up the half
  // document, and the leftover is gone afterwards.
  ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "K", "New", 2), kRegOk);
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "K", "Old"), Le32(1));
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "K", "New"), Le32(2));
  EXPECT_FALSE(std::filesystem::exists(temp));
}

TEST_F(LinuxFileRegistryTest, ExportGathersEveryHive) {
  ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "U", "V", 1), kRegOk);
  ASSERT_EQ(SetDword(store_, kHkeyLocalMachine, "M", "V", 2), kRegOk);
  ASSERT_EQ(SetDword(store_, kHkeyClassesRoot, "C", "V", 3), kRegOk);
  std::string text;
  ASSERT_EQ(store_.Export(&text), kRegOk);
  RegDocument doc;
  // Parsing the text back checks the content without tying the test to the order in which the
  // hives are written.
  ASSERT_TRUE(ParseRegText(text, &doc));
  EXPECT_EQ(doc.roots.size(), 3u);
  EXPECT_EQ(doc.roots.at(kClassesRootName).FindChild("C")->FindValue("V")->data, Le32(3));

  WriteFile(HiveFile(TreeRegistry::kLocalMachineHive), "broken");
  // The error code and the text are both meaningful here: kRegBadDb says that a hive was left out,
  // while the text still holds the others. A caller that drops the text on failure loses them.
  EXPECT_EQ(store_.Export(&text), kRegBadDb);
  // The document still holds three roots from the first parse, so the count of two also shows that
  // parsing starts afresh and does not merge.
  ASSERT_TRUE(ParseRegText(text, &doc));
  EXPECT_EQ(doc.roots.size(), 2u) << "the readable hives are still exported";
}

// Puts the named variables back when it goes out of scope, also when an ASSERT leaves the test
// early, so later tests in the process see the environment they started with.
class EnvironmentGuard {
 public:
  explicit EnvironmentGuard(std::vector<std::string> names) : names_(std::move(names)) {
    for (const std::string& n : names_) {
      const char* v = std::getenv(n.c_str());
      // Copies the text, because a later setenv may invalidate the pointer from getenv. An unset
      // variable is kept as nullopt, apart from an empty one, since the two are restored
      // differently.
      saved_.push_back(v == nullptr ? std::nullopt : std::optional<std::string>(v));
    }
  }
  ~EnvironmentGuard() {
    for (size_t i = 0; i < names_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(names_[i].c_str(), saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(names_[i].c_str());
      }
    }
  }

 private:
  std::vector<std::string> names_;
  // Runs parallel to names_: entry i is the former value of name i.
  std::vector<std::optional<std::string>> saved_;
};

TEST(LinuxFileRegistryDirectory, FollowsTheEnvironment) {
  EnvironmentGuard guard({"TONAVEX_REGISTRY_DIR", "XDG_CONFIG_HOME", "HOME"});
  // The order of preference is TONAVEX_REGISTRY_DIR as it stands, then XDG_CONFIG_HOME with
  // /tonavex added, then HOME with /.config/tonavex added.
  const struct Case {
    const char* label;
    const char* registryDir;
    const char* xdg;
    const char* home;
    std::string expected;
  } cases[] = {
      {"explicit directory first", "/srv/reg", "/x", "/home/u", "/srv/reg"},
      {"XDG configuration directory", nullptr, "/x/config", "/home/u", "/x/config/tonavex"},
      {"empty values count as unset", "", "", "/home/u", "/home/u/.config/tonavex"},
      {"a relative XDG directory is ignored", nullptr, "rel", "/home/u", "/home/u/.config/tonavex"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A null pointer removes the variable while an empty string sets it to nothing, two states the
    // cases need to keep apart. Each case puts all three variables, so nothing carries over from
    // the one before.
    auto put = [](const char* name, const char* value) {
      if (value == nullptr) {
        ::unsetenv(name);
      } else {
        ::setenv(name, value, 1);
      }
    };
    put("TONAVEX_REGISTRY_DIR", c.registryDir);
    put("XDG_CONFIG_HOME", c.xdg);
    put("HOME", c.home);
    // The environment has to be read on each call; an answer remembered from the first case would
    // fail the second.
    EXPECT_EQ(LinuxFileRegistry::DefaultDirectory(), c.expected);
  }
}

// Writers killed at random moments of a write loop: after every kill the file parses, keeps the
// value no writer touches, and holds a counter no older than before the writer started, with the
// blob of that counter or of the next one. TONAVEX_KILL_ITERATIONS sets the number of kills
// (default 200; the "long" test runs 1000).
TEST_F(LinuxFileRegistryTest, AWriterKilledAtAnyMomentLeavesTheOldOrTheNewFile) {
  int iterations = 200;
  // Text that is not a number makes atoi return 0, which the lower bound turns into one iteration.
  if (const char* knob = std::getenv("TONAVEX_KILL_ITERATIONS")) iterations = std::max(1, std::atoi(knob));
  // Not set again after the preparation, so a later difference can come only from a damaged
  // rewrite of the file. Its 3000 bytes also make each write longer.
  const Bytes keep(3000, 0x5A);
  RegKey key = 0;
  ASSERT_EQ(store_.CreateKey(kHkeyCurrentUser, "Software\\Crash", 0, kKeyAllAccess, &key), kRegOk);
  ASSERT_EQ(store_.SetValue(key, "Keep", kRegBinary, keep.data(), static_cast<uint32_t>(keep.size())), kRegOk);
  ASSERT_EQ(store_.SetValue(key, "Counter", kRegDword, Le32(0).data(), 4), kRegOk);
  store_.CloseKey(key);

  // Kills land within the first few writes of the loop, however long a write takes in this build.
  // The typical write sets the window: one that waited on a busy disk would stretch every kill.
  std::vector<int64_t> writes;
  for (uint32_t i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\Crash", "Parent", i), kRegOk);
    writes.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  }
  // Puts the fourth smallest of the seven times, the median, at index 3. One or two slow writes do
  // not move it far.
  std::nth_element(writes.begin(), writes.begin() + 3, writes.end());
  // Six median writes, but at least 1000 microseconds: a median of 100 would give 600 and is
  // raised to 1000, a median of 500 gives 3000. The floor also keeps the modulo below from
  // dividing by zero.
  const auto window = static_cast<uint32_t>(std::max<int64_t>(1000, 6 * writes[3]));

  // The fixed seed repeats the same random numbers in each run, though the point a kill hits still
  // depends on the measured window and on scheduling.
  std::mt19937 rng(20240611);
  // The last counter found in the file. The next writer continues from it, and it is the lower
  // bound for what the file may hold after that writer is killed.
  uint32_t counter = 0;
  uint32_t advanced = 0;
  const std::string file = HiveFile(TreeRegistry::kCurrentUserHive);
  for (int iteration = 0; iteration < iterations; ++iteration) {
    SCOPED_TRACE(iteration);
    int started[2];
    ASSERT_EQ(::pipe(started), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child has to end by _exit or by the kill. Returning from the test body would run the
    // fixture's destructors in the child and delete the directory the parent is still using.
    if (pid == 0) {
      ::close(started[0]);
      LinuxFileRegistry writer(dir_);
      RegKey k = 0;
      if (writer.OpenKey(kHkeyCurrentUser, "Software\\Crash", kKeyAllAccess, &k) != kRegOk) ::_exit(2);
      const char byte = 1;
      // Sent after the key is open, so the parent's random delay begins at the write loop and not
      // at the start-up of the process.
      if (::write(started[1], &byte, 1) != 1) ::_exit(3);
      // Has no end condition and runs until SIGKILL. The child's copy of counter was made by the
      // fork, so the first number written is one above the stored one.
      for (uint32_t n = counter + 1;; ++n) {
        // Fills the blob with the low byte of n, so a mixture of two blobs would show as unequal
        // bytes. For n = 257 it is 2000 bytes of 1.
        const Bytes blob(2000, static_cast<uint8_t>(n));
        writer.SetValue(k, "Blob", kRegBinary, blob.data(), static_cast<uint32_t>(blob.size()));
        writer.SetValue(k, "Counter", kRegDword, Le32(n).data(), 4);
      }
    }
    // The kill lands at a random moment of the write loop, whatever the start-up took.
    ::close(started[1]);
    char byte = 0;
    // A child that exits early closes its end of the pipe, and read then returns 0 where it would
    // otherwise wait. This needs the parent's own write end closed first.
    const bool loopStarted = ::read(started[0], &byte, 1) == 1;
    ::close(started[0]);
    if (loopStarted) ::usleep(static_cast<useconds_t>(rng() % window));
    ::kill(pid, SIGKILL);
    int status = 0;
    // Once the child is reaped it can no longer change the file, so the checks below look at a
    // settled state.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);

    // Reads the bytes without the store, whose reads treat an unparsable hive as empty and would
    // not show what is wrong with it.
    const std::optional<std::string> text = ReadFile(file);
    ASSERT_TRUE(text.has_value());
    RegDocument doc;
    RegParseError error;
    ASSERT_TRUE(ParseRegText(*text, &doc, &error)) << error.message << "\n" << *text;
    const RegNode* crash = doc.roots.at(kCurrentUserName).Find({"Software", "Crash"});
    ASSERT_NE(crash, nullptr);
    ASSERT_NE(crash->FindValue("Keep"), nullptr);
    EXPECT_EQ(crash->FindValue("Keep")->data, keep);
    const RegValue* stored = crash->FindValue("Counter");
    ASSERT_NE(stored, nullptr);
    uint32_t now = 0;
    std::memcpy(&now, stored->data.data(), 4);
    // An equal counter is fine, since the kill may come before the first new one is stored. A
    // lower one would mean that a finished write was lost.
    EXPECT_GE(now, counter);
    if (now > counter) ++advanced;
    counter = now;
    // Absent until some writer has stored its first blob, which an early kill can prevent.
    if (const RegValue* blob = crash->FindValue("Blob")) {
      ASSERT_EQ(blob->data, Bytes(2000, blob->data.front())) << "a value is never half written";
      // Each write stores blob n, then counter n: the blob is the counter's or the next one's.
      const uint8_t n = blob->data.front();
      // Both sides are cut to one byte, so the comparison holds across the wrap: beside counter
      // 255 the blob may be 255 or 0.
      EXPECT_TRUE(n == static_cast<uint8_t>(now) || n == static_cast<uint8_t>(now + 1))
          << "blob " << int{n} << " beside counter " << now;
    }
    // The lock died with the writer: the next change goes through.
    ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\Crash", "Parent", static_cast<uint32_t>(iteration)),
              kRegOk);
  }
  EXPECT_GT(advanced, 0u) << "the writers must get some writes done for the test to mean anything";
}

// Several processes write different values at the same time; every value lands.
TEST_F(LinuxFileRegistryTest, ConcurrentWritersInSeveralProcessesLoseNothing) {
  constexpr int kProcesses = 4;
  constexpr int kValues = 40;
  // A starting gate to which nothing is written. The children wait in read until the last write
  // end closes, then see the end of the file together. Each child closes its inherited write end
  // first, as it would otherwise keep the gate shut itself.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < kProcesses; ++p) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      while (::read(gate[0], &c, 1) > 0) {
      }  // released when the parent closes its end
      LinuxFileRegistry writer(dir_);
      for (int i = 0; i < kValues; ++i) {
        const std::string path = "Software\\Race\\Child" + std::to_string(p);
        // Process and index make the name unique: P2_7 holds 2007 below the child's own key and 7
        // in the shared key.
        const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
        if (SetDword(writer, kHkeyCurrentUser, path.c_str(), name.c_str(), static_cast<uint32_t>(p * 1000 + i)) !=
            kRegOk) {
          ::_exit(1);
        }
        // The processes all write into this one key. One that stored a view of the hive read
        // before another's change would wipe that change out.
        if (SetDword(writer, kHkeyCurrentUser, "Software\\Race", name.c_str(), static_cast<uint32_t>(i)) != kRegOk) {
          ::_exit(1);
        }
      }
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (int p = 0; p < kProcesses; ++p) {
    for (int i = 0; i < kValues; ++i) {
      const std::string path = "Software\\Race\\Child" + std::to_string(p);
      const std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
      SCOPED_TRACE(name);
      EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, path.c_str(), name.c_str()),
                Le32(static_cast<uint32_t>(p * 1000 + i)));
      EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Race", name.c_str()), Le32(static_cast<uint32_t>(i)));
    }
  }
}

// A process that takes the store's lock and keeps it: sleeping, or stopped by SIGSTOP. Waiting for
// the lock is bounded, so that changes then fail with kRegTimeout instead of hanging; reads do not
// need the lock and go on.
TEST_F(LinuxFileRegistryTest, AHeldOrStoppedLockHolderMakesChangesTimeOut) {
  // Also creates the store directory, without which the holder could not create the lock file.
  ASSERT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\Held", "Before", 1), kRegOk);
  for (const bool stopped : {false, true}) {
    SCOPED_TRACE(stopped ? "stopped holder" : "sleeping holder");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
      ::close(ready[0]);
      // Locks the file by name with flock, without the store's own code, and so fixes both the
      // file name and the kind of lock that processes sharing the store must agree on.
      const int fd = ::open((dir_ + "/registry.lock").c_str(), O_RDWR | O_CREAT, 0600);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      // Written after the lock is taken, so the parent starts its attempts against a lock that is
      // held.
      if (::write(ready[1], "x", 1) != 1) ::_exit(1);
      // A stopped process still exists and keeps its descriptors open, so the kernel does not
      // release its lock.
      if (stopped) ::raise(SIGSTOP);
      ::pause();
      ::_exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);

    LinuxFileRegistry store(dir_);
    store.SetLockTimeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(SetDword(store, kHkeyCurrentUser, "Software\\Held", "During", 2), kRegTimeout);
    bool ran = false;
    // The assignment yields true, the answer that keeps a transaction's changes, so the timeout
    // cannot be mistaken for a body that declined.
    EXPECT_EQ(Transact(store, [&] { return ran = true; }), kRegTimeout);
    EXPECT_FALSE(ran) << "a transaction that cannot lock the store does not run";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(GetValue(store, kHkeyCurrentUser, "Software\\Held", "Before"), Le32(1)) << "reads go on";

    ::kill(holder, SIGKILL);
    int status = 0;
    // SIGKILL ends a stopped process as well. The kernel drops the lock when the holder's
    // descriptor closes, and waiting here makes sure of that before the next change.
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    EXPECT_EQ(SetDword(store, kHkeyCurrentUser, "Software\\Held", "After", 3), kRegOk) << "the lock is free again";
  }
}

// A hive path that is not a regular file counts as a file that cannot be parsed: never opened for
// a read that could block (a FIFO without a writer), read as empty, never replaced.
TEST_F(LinuxFileRegistryTest, AHiveThatIsNotARegularFileIsUnusableAndNeverBlocks) {
  // Creates the directory that mkfifo and mkdir need, and a healthy hive to check beside the
  // unusable one.
  ASSERT_EQ(SetDword(store_, kHkeyLocalMachine, "Software\\Other", "Kept", 1), kRegOk);
  const std::string hive = HiveFile(TreeRegistry::kCurrentUserHive);
  struct Case {
    const char* what;
    int (*make)(const char* path);
  };
  const Case cases[] = {
      {"fifo", [](const char* path) { return ::mkfifo(path, 0600); }},
      {"directory", [](const char* path) { return ::mkdir(path, 0700); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(hive.c_str()), 0);
    RegKey key = 0;
    EXPECT_EQ(store_.OpenKey(kHkeyCurrentUser, "Software", kKeyRead, &key), kRegFileNotFound);
    EXPECT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\New", "Value", 1), kRegBadDb);
    // The inner change fails, so the body returns false and drops the transaction. Dropping is a
    // normal outcome, so kRegOk here does not mean that anything was stored.
    EXPECT_EQ(Transact(store_, [&] { return SetDword(store_, kHkeyCurrentUser, "Software\\New", "Value", 1) == kRegOk; }),
              kRegOk);
    EXPECT_EQ(store_.HiveProblem(TreeRegistry::kCurrentUserHive), "not a regular file");
    EXPECT_EQ(GetValue(store_, kHkeyLocalMachine, "Software\\Other", "Kept"), Le32(1)) << "other hives still work";
    struct stat st;
    ASSERT_EQ(::stat(hive.c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "not replaced";
    // Removes a FIFO and an empty directory alike, and frees the path for the next case.
    std::filesystem::remove(hive);
  }
}

// A transaction's changes reach the files together when its body keeps them, not at all when it
// drops them, and not at all when its process dies half-way through.
TEST_F(LinuxFileRegistryTest, ATransactionStoresAllOfItsChangesOrNone) {
  // Touches two hives and so two files. The result tells Transact whether to keep the changes:
  // false if either write fails.
  auto changeBoth = [&](LinuxFileRegistry& store, uint32_t value) {
    return SetDword(store, kHkeyCurrentUser, "Software\\Tx", "A", value) == kRegOk &&
           SetDword(store, kHkeyLocalMachine, "Software\\Tx", "B", value) == kRegOk;
  };
  EXPECT_EQ(Transact(store_, [&] { return changeBoth(store_, 1); }), kRegOk);
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Tx", "A"), Le32(1));
  EXPECT_EQ(GetValue(store_, kHkeyLocalMachine, "Software\\Tx", "B"), Le32(1));

  // The body sees its own value 2 before anything is kept, then returns false, and the value 1
  // must be back in view afterwards.
  EXPECT_EQ(Transact(store_, [&] {
              EXPECT_TRUE(changeBoth(store_, 2));
              EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Tx", "A"), Le32(2)) << "seen inside";
              return false;
            }),
            kRegOk);
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Tx", "A"), Le32(1)) << "dropped";

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LinuxFileRegistry store(dir_);
    Transact(store, [&] {
      // Made inside the open transaction. The process dies before the second value is set, so the
      // 3 must not be found in the file.
      SetDword(store, kHkeyCurrentUser, "Software\\Tx", "A", 3);
      ::raise(SIGKILL);  // between the two values
      return true;
    });
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Shows that the child reached the raise. Had the transaction failed to start, the child would
  // have left through _exit(1).
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(GetValue(store_, kHkeyCurrentUser, "Software\\Tx", "A"), Le32(1));
  EXPECT_EQ(SetDword(store_, kHkeyCurrentUser, "Software\\Tx", "A", 4), kRegOk) << "the dead holder's lock is gone";
}

}  // namespace
}  // namespace fx::platform
