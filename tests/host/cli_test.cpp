// The tonavex executable without the real module: command line, the checks made before the
// module is loaded, file errors, a module whose entry points fail, and the test pattern.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>

#include <filesystem>

#include "io/frame_io.h"
#include "run_tool.h"

namespace fx::host {
namespace {

namespace fs = std::filesystem;
using testing::RunTool;
using testing::ToolResult;

// Gives each test its own temporary folder, used both as the working directory of the tool and as
// the place for its registry files. Relative names in the argument lists, such as in.raw,
// therefore mean files the test wrote under dir_, and nothing a command stores carries over into
// another test.
class CliTest : public ::testing::Test {
 protected:
  // mkdtemp replaces the six X characters in place, so the path is built in a modifiable string
  // and copied to dir_ only once the folder exists.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tonavex-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    fs::create_directory(dir_ / "registry");
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Pointing TONAVEX_REGISTRY_DIR at the test's own folder keeps stored settings inside it, which
  // lets a test look there to see whether a command stored anything.
  ToolResult Run(const std::vector<std::string>& args, const std::string& stdinPath = "") {
    return RunTool(TONAVEX_EXE, args, {{"TONAVEX_REGISTRY_DIR", (dir_ / "registry").string()}}, dir_, stdinPath);
  }
  // Every file in the work folder other than the inputs the test made.
  std::vector<std::string> Outputs(const std::vector<std::string>& inputs) const {
    std::vector<std::string> names;
    // Only the top level is listed, so files written below registry do not count as outputs. The
    // order of the names is unspecified; callers compare the result with an empty list, where
    // order does not matter.
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      if (name != "registry" && std::find(inputs.begin(), inputs.end(), name) == inputs.end()) names.push_back(name);
    }
    return names;
  }
  fs::path dir_;
};

// Runs tonavex with standard input and/or output on a pseudo-terminal (the others on /dev/null);
// returns the exit status and what it wrote to standard error.
ToolResult RunOnTerminal(const std::vector<std::string>& args, bool stdinTerminal, bool stdoutTerminal,
                         const fs::path& workDir) {
  int master = -1;
  int slave = -1;
  // The slave end is what the child sees as a terminal; the master end is held by this process.
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return {};
  // Standard error goes to a file, so it can be read after the child has ended without draining a
  // pipe meanwhile. The file lies in the work folder and is removed before returning, or Outputs
  // would report it.
  const auto errPath = workDir / ".tty.stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    // Opened for reading and writing because the same descriptor may stand in for standard input,
    // standard output or both.
    const int null = open("/dev/null", O_RDWR);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(stdinTerminal ? slave : null, 0);
    dup2(stdoutTerminal ? slave : null, 1);
    dup2(err, 2);
    // The child runs in the work folder so that relative arguments resolve as they do in Run.
    // Failures in the child leave through _exit, which skips the exit handlers and buffered output
    // copied from the test process.
    if (chdir(workDir.c_str()) != 0) _exit(126);
    // argv holds pointers into the strings of args, not copies, so args must stay unchanged until
    // execv. The closing null pointer marks the end of the list.
    std::vector<char*> argv = {const_cast<char*>(TONAVEX_EXE)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(TONAVEX_EXE, argv.data());
    // Reached only when execv fails. 127 differs from the status 2 the caller expects, so a tool
    // that could not be started fails the test.
    _exit(127);
  }
  close(slave);
  ToolResult result;
  int status = 0;
  // The exit code is set only for a child that was started and exited normally; after a failed
  // fork or a death by signal it keeps its default.
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  // The master stays open until the child has ended, since closing it earlier would hang up the
  // terminal while the tool is using it.
  close(master);
  result.err = testing::ReadFile(errPath);
  fs::remove(errPath);
  return result;
}

TEST_F(CliTest, EveryCommandHasHelp) {
  // The empty list stands for the tool itself, so its first run is just "--help". A two-word entry
  // is a command with its own subcommand.
  const std::vector<std::vector<std::string>> commands = {
      {},          {"process"}, {"settings"}, {"settings", "set"}, {"settings", "reset"}, {"curve"}, {"snapshot"},
      {"cpu"},     {"register"}, {"unregister"}, {"registry"}, {"registry", "export"}, {"testpattern"}};
  // Taken by value because --help is appended to each list.
  for (auto args : commands) {
    args.push_back("--help");
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Usage"), std::string::npos) << r.out;
  }
  // process says what its parameters do, their defaults, and that they are kept only when asked.
  const ToolResult r = Run({"process", "--help"});
  for (const char* mention : {"the contrast around the crossing point", "where the curve crosses the identity",
                              "counted from the right", "Default: the stored value, else 0",
                              "Default: the stored value, else 100", "--save", "tonavex settings reset",
                              "-n,--no-overwrite", "ffmpeg -i in.mp4 -f yuv4mpegpipe -"}) {
    EXPECT_NE(r.out.find(mention), std::string::npos) << mention;
  }
}

// Video never goes to a terminal, and a terminal is not read as video: each says what to do instead.
TEST_F(CliTest, TerminalsAreRefusedWithWhatToDoInstead) {
  // 4x2 pixels at two bytes each make 16 bytes, exactly one frame, so the input's size is no
  // reason for a refusal.
  testing::WriteFile(dir_ / "in.raw", std::string(16, 'x'));
  struct Case {
    std::vector<std::string> args;
    bool stdinTerminal;
    bool stdoutTerminal;
    std::vector<std::string> mentions;
  };
  // A missing output name and "-" both mean standard output, and a missing input name or "-" means
  // standard input. Each case puts the terminal on the one side that must be refused and /dev/null
  // on the other.
  const Case cases[] = {
      {{"process", "in.raw", "--size", "4x2"}, false, true, {"standard output is a terminal", "> out.y4m"}},
      {{"process", "in.raw", "-", "--size", "4x2"}, false, true, {"standard output is a terminal"}},
      {{"testpattern"}, false, true, {"standard output is a terminal"}},
      {{"process"}, true, false, {"standard input is a terminal", "ffmpeg -i in.mp4 -f yuv4mpegpipe -"}},
      {{"snapshot", "-", "shot.png"}, true, false, {"standard input is a terminal"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = RunOnTerminal(c.args, c.stdinTerminal, c.stdoutTerminal, dir_);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    for (const std::string& m : c.mentions) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
  }
  EXPECT_EQ(Outputs({"in.raw"}), std::vector<std::string>{});
}

// -n keeps an existing output and refuses; -y and the default replace it.
TEST_F(CliTest, NoOverwriteKeepsAnExistingOutput) {
  testing::WriteFile(dir_ / "in.raw", std::string(16, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // Each case names a command and the file it would write. The 16-byte input fits 4x2, so the
  // existing output is what stops process and snapshot.
  const Case cases[] = {{{"process", "in.raw", "out.raw", "--size", "4x2"}, "out.raw"},
                        {{"snapshot", "in.raw", "shot.png", "--size", "4x2"}, "shot.png"},
                        {{"testpattern", "clip.y4m", "--size", "8x4", "--frames", "1"}, "clip.y4m"},
                        {{"curve", "--svg", "curve.svg"}, "curve.svg"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    testing::WriteFile(dir_ / c.output, "keep me");
    auto args = c.args;
    args.push_back("-n");
    ToolResult r = Run(args);
    // An output kept by -n counts as a file error, status 3, not as a bad command line, status 2.
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_NE(r.err.find(c.output + " exists and -n (--no-overwrite) keeps it"), std::string::npos) << r.err;
    EXPECT_EQ(testing::ReadFile(dir_ / c.output), "keep me");
    fs::remove(dir_ / c.output);
  }
  testing::WriteFile(dir_ / "clip.y4m", "replace me");
  for (const char* flag : {"-y", "--overwrite"}) {
    const ToolResult r = Run({"testpattern", "clip.y4m", "--size", "8x4", "--frames", "1", flag});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // rfind with position 0 tries only the start of the text, so this is a prefix test: the old
    // content is gone and a stream header stands in its place.
    EXPECT_EQ(testing::ReadFile(dir_ / "clip.y4m").rfind("YUV4MPEG2 W8 H4", 0), 0u);
  }
  // The two flags contradict each other. clip.y4m exists at this point, yet the status is 2 and
  // not 3, so the conflict is reported ahead of the existing file.
  const ToolResult both = Run({"testpattern", "clip.y4m", "-y", "-n"});
  EXPECT_EQ(both.exitCode, 2) << both.err;
}

TEST_F(CliTest, UnusableCommandLinesExitWithStatus2) {
  struct Case {
    std::vector<std::string> args;
    std::string mention;
  };
  // The mention must appear in standard error. The input files named here do not exist, yet status
  // 2 is expected rather than 3: the command line is judged before files are opened. Intensity
  // 99999999999 is a well-formed number too large for 32 bits, and Variation=-65 lies one below
  // the lower limit of -64.
  const Case cases[] = {
      {{}, "subcommand"},
      {{"process", "--bogus"}, "--bogus"},
      {{"frobnicate"}, "unknown command \"frobnicate\""},
      {{"process", "--kernel", "fast"}, "auto, mmx, scalar"},
      {{"process", "--intensity", "abc"}, "--intensity"},
      {{"process", "--intensity", "99999999999"}, "--intensity"},
      {{"process", "--format", "nv12"}, "--format"},
      {{"process", "--size", "640"}, "--size 640"},
      {{"process", "--stride", "0", "--size", "4x2"}, "--stride"},
      {{"settings", "set", "Brightness=3"}, "unknown setting"},
      {{"settings", "set", "Intensity"}, "NAME=VALUE"},
      {{"settings", "set", "Intensity=high"}, "not a valid value"},
      {{"settings", "set", "Merit=-1"}, "not a valid value"},
      {{"settings", "set", "--raw", "Merit=-1"}, "not a valid value"},
      // The effect's ranges, unless --raw stores the number as it is; none of the values is stored.
      {{"settings", "set", "Intensity=100"},
       "Intensity 100 is outside the effect's range, -64 to 64 (settings set --raw"},
      {{"settings", "set", "Variation=3", "Scale=-5"}, "Scale -5 is outside the effect's range, 0 to 100"},
      {{"settings", "set", "Variation=-65"}, "-64 to 64"},
      {{"testpattern", "--rate", "0"}, "--rate"},
      {{"snapshot", "in.y4m"}, "OUT"},
      {{"snapshot", "in.y4m", "out.png", "--frame", "-1"}, "--frame counts from 1; -1 is not a frame number"},
      {{"snapshot", "in.y4m", "out.png", "--frame", "0"}, "--frame counts from 1"},
      {{"testpattern", "clip.y4m", "--frames", "-1"}, "--frames"},
      {{"snapshot", "in.y4m", "out.png", "--matrix", "srgb"}, "--matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
  }
  // A stored value would have created this file. Its absence also covers "Variation=3 Scale=-5",
  // where the first value is valid: one bad value keeps the whole command from storing anything.
  EXPECT_FALSE(fs::exists(dir_ / "registry" / "HKEY_CURRENT_USER.reg"));
}

TEST_F(CliTest, VersionIsPrintedAndNothingElseRuns) {
  // The first element spells out its type so that the type of the list can be deduced; the second
  // is then converted to it. It shows that --version wins even when a command follows.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--version"}, {"--version", "process"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The expected text is joined by the compiler, so TONAVEX_VERSION must be a string literal.
    EXPECT_EQ(r.out, "tonavex " TONAVEX_VERSION "\n");
    EXPECT_EQ(r.err, "");
  }
}

// Input that cannot be used is refused before the module is loaded (a missing module would
// otherwise be the first complaint), with its own message and status, and no output file.
TEST_F(CliTest, BadInputIsRefusedWithItsMessageAndNoOutput) {
  // 100 bytes serve two purposes: at 4x2 a frame is 16 bytes, so 6 frames leave 4 bytes over,
  // while at 10x5 the file is exactly one frame and passes the size check.
  testing::WriteFile(dir_ / "odd.raw", std::string(100, 'x'));
  // The payloads match their headers, so only the colour format is at fault. Here 4x2 has 8 luma
  // and 2 + 2 chroma samples of two bytes, 24 in all; the alpha file below has four planes of 8
  // bytes, 32 in all.
  testing::WriteFile(dir_ / "c420.y4m", "YUV4MPEG2 W4 H2 F25:1 C420p10\nFRAME\n" + std::string(24, 'x'));
  testing::WriteFile(dir_ / "noc.y4m", "YUV4MPEG2 W4 H2 F25:1 C444alpha\nFRAME\n" + std::string(32, 'x'));
  testing::WriteFile(dir_ / "plain.bin", "not a video at all");
  // A FIFO exists and has a name like a module's file, but is not a regular file.
  ASSERT_EQ(mkfifo((dir_ / "module.fifo").c_str(), 0600), 0);
  const std::vector<std::string> inputs = {"odd.raw", "c420.y4m", "noc.y4m", "plain.bin", "module.fifo"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::vector<std::string> mentions;
  };
  const std::string missingModule = (dir_ / "no-such-module.so").string();
  // Status 1 is for unusable input, 2 for the command line, 3 for files and 4 for the module. With
  // stride 10 and three rows a frame is 30 bytes, so 100 bytes hold 3 frames and leave 10. The
  // case with both an odd width and a missing output folder expects status 1, so the format is
  // checked before the output is created. The last three name a missing module yet expect 2, not
  // 4, so the options are checked before loading.
  const Case cases[] = {
      {{"process", "odd.raw", "out.raw", "--size", "4x2"}, 1, {"100 bytes", "16 bytes", "4 bytes left over"}},
      {{"process", "odd.raw", "out.raw", "--size", "4x3", "--stride", "10"}, 1,
       {"frames of 30 bytes (stride 10)", "3 whole frames and 10 bytes left over"}},
      {{"process", "c420.y4m", "out.y4m"}, 1, {"more than 8 bits", "-pix_fmt yuv420p", "format=I420"}},
      {{"process", "noc.y4m", "out.y4m"}, 1, {"alpha", "-pix_fmt yuv420p", "format=I420"}},
      {{"process", "odd.raw", "out.raw", "--size", "2x1", "--stride", "268435456"}, 1,
       {"--stride 268435456", "at most 268435454 bytes"}},
      {{"process", "plain.bin", "out.y4m"}, 1, {"not a YUV4MPEG2 stream", "--size"}},
      {{"process", "odd.raw", "out.raw", "--size", "3x2"}, 1, {"even width"}},
      {{"process", "missing.y4m", "out.y4m"}, 3, {"cannot open missing.y4m"}},
      {{"process", "odd.raw", "no-such-dir/out.raw", "--size", "5x2", "--format", "yuy2"}, 1, {"even width"}},
      {{"snapshot", "missing.y4m", "out.png"}, 3, {"cannot open missing.y4m"}},
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--module", missingModule}, 4, {"cannot load the module"}},
      // dlopen would wait for a writer of the FIFO for ever.
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--module", "module.fifo"}, 4,
       {"cannot load the module module.fifo: not a regular file"}},
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--module", "."}, 4, {"not a regular file"}},
      // The effect delivers whole rows: output buffers below one row (20 bytes here) are refused.
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--output-buffer", "19", "--module", missingModule},
       2,
       {"--output-buffer 19", "below one row", "20 bytes"}},
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--output-buffer", "1", "--module", missingModule},
       2,
       {"--output-buffer 1 "}},
      {{"process", "odd.raw", "out.raw", "--size", "10x5", "--in-place", "--buffers", "--module", missingModule},
       2,
       {"--buffers", "--in-place"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ToolResult r = Run(c.args);
    EXPECT_EQ(r.exitCode, c.status) << r.err;
    for (const std::string& m : c.mentions) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    // Checked after every case, so a leftover file is reported under the arguments that made it.
    EXPECT_EQ(Outputs(inputs), std::vector<std::string>{});
  }
}

TEST_F(CliTest, ModuleFailuresArePrintedWithTheirNameAndValue) {
  testing::WriteFile(dir_ / "in.raw", std::string(16, 'x'));
  struct Case {
    std::vector<std::string> args;
    std::string mention;
  };
  // The input is one whole 4x2 frame, so process gets as far as the module. Known codes are
  // printed with name and value; the last case expects the bare number after HRESULT.
  const Case cases[] = {
      {{"process", "in.raw", "out.raw", "--size", "4x2"}, "DllGetClassObject failed: CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
      {{"curve"}, "CLASS_E_CLASSNOTAVAILABLE (0x80040111)"},
      {{"register"}, "DllRegisterServer failed: E_ACCESSDENIED (0x80070005)"},
      {{"unregister"}, "DllUnregisterServer failed: HRESULT 0x8007000D"},
  };
  for (const Case& c : cases) {
    auto args = c.args;
    // Appended after the command's own arguments, since --module is given to the command and not
    // to the tool as a whole.
    args.insert(args.end(), {"--module", FAKE_MODULE});
    SCOPED_TRACE(::testing::PrintToString(args));
    const ToolResult r = Run(args);
    EXPECT_EQ(r.exitCode, 4) << r.err;
    EXPECT_NE(r.err.find(c.mention), std::string::npos) << r.err;
    // A failure inside the module must not leave even an empty output file behind.
    EXPECT_FALSE(fs::exists(dir_ / "out.raw"));
  }
}

TEST_F(CliTest, UnwritableOutputIsAFileError) {
  testing::WriteFile(dir_ / "in.raw", std::string(16, 'x'));
  // The parent folder is missing and the tool does not create it, so opening the output fails with
  // status 3.
  const ToolResult r = Run({"testpattern", "no-such-dir/clip.y4m"});
  EXPECT_EQ(r.exitCode, 3) << r.err;
  EXPECT_NE(r.err.find("cannot create no-such-dir/clip.y4m"), std::string::npos) << r.err;
}

TEST_F(CliTest, TestPatternIsA422StreamTheReaderTakes) {
  // The tool writes the clip, and the project's own FrameReader then reads it back inside the test
  // process, so writer and reader are checked against each other.
  const ToolResult r = Run({"testpattern", "clip.y4m", "--size", "64x36", "--frames", "5", "--rate", "30000/1001"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string bytes = testing::ReadFile(dir_ / "clip.y4m");
  MemorySource source(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  std::string error;
  auto reader = FrameReader::Open(source, {}, &error);
  // A fatal check, because the lines below use reader without testing it again.
  ASSERT_NE(reader, nullptr) << error;
  EXPECT_EQ(reader->Info().layout.width, 64u);
  EXPECT_EQ(reader->Info().layout.height, 36u);
  // The rate must come back as the same fraction, 30000 over 1001, not as a rounded decimal.
  EXPECT_EQ(reader->Info().rateNum, 30000u);
  EXPECT_EQ(reader->Info().rateDen, 1001u);
  std::vector<uint8_t> frame;
  std::string header;
  int frames = 0;
  // Declared outside the loop because its last value matters: kEnd means the stream finished
  // cleanly after the fifth frame, whereas a loop stopped by any other status fails the check
  // below and prints error.
  FrameReader::Status status;
  while ((status = reader->Next(&frame, &header, &error)) == FrameReader::Status::kFrame) ++frames;
  EXPECT_EQ(status, FrameReader::Status::kEnd) << error;
  EXPECT_EQ(frames, 5);
}

}  // namespace
}  // namespace fx::host
