// tonavex: the command-line host of the Tonavex video effect module.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "commands.h"
#include "file_io.h"

namespace {

using namespace fx::host;

// --kernel: auto, mmx, scalar or mmx:<variant>.
std::string CheckKernel(const std::string& value) {
  // An empty result means accepted, and other text becomes the parser's error message. Only the
  // form is judged here: whatever follows "mmx:" is passed on without being looked up.
  if (value == "auto" || value == "mmx" || value == "scalar") return {};
  // rfind with position 0 can match only at the start, so it acts as a prefix test. The length
  // test turns away a bare "mmx:", which is exactly 4 characters long, while "mmx:a" passes.
  if (value.rfind("mmx:", 0) == 0 && value.size() > 4) return {};
  return "must be auto, mmx, scalar or mmx:<variant>";
}

// --size WxH into the input options.
struct SizeOption {
  // The option's raw text, filled in by the parser. It stays empty when --size is not given, and
  // Apply then leaves the width and height as they were.
  std::string text;
  void Apply(InputOptions* options) const {
    if (text.empty()) return;
    uint32_t w = 0;
    uint32_t h = 0;
    // Parsing goes into locals, so a malformed size leaves the options untouched. The HostError is
    // turned into a message and exit code by main, so Apply has to run inside main's second try
    // block.
    if (!ParseSize(text, &w, &h)) {
      throw HostError{kExitUsage, "--size " + text + " is not WxH with sides of 1 to " +
                                      std::to_string(kMaxPictureSide) + " pixels"};
    }
    options->width = w;
    options->height = h;
  }
};

// The parser keeps these addresses and writes through them later, during app.parse, so the targets
// must outlive the parse. Size and format are only collected as text here; main moves them into
// the input options afterwards with Apply and ApplyFormat.
void AddInputOptions(CLI::App* cmd, InputOptions* input, SizeOption* size, std::string* format) {
  cmd->add_option("--size", size->text, "Picture size of raw packed YUY2 input, WxH");
  cmd->add_option("--stride", input->stride, "Bytes per row of raw input with padded rows (default 2 x width)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--format", *format, "Input format: yuy2 (raw) or y4m; detected when not given")
      ->check(CLI::IsMember({"yuy2", "y4m"}));
}

// An empty string matches neither test and leaves the format at its initial value, which is how
// "not given" is passed on.
void ApplyFormat(const std::string& format, InputOptions* input) {
  if (format == "yuy2") input->format = InputOptions::Format::kRaw;
  if (format == "y4m") input->format = InputOptions::Format::kY4m;
}

// Shared by process and snapshot, so both take the same effect options. curve declares its own
// intensity and variation, as it has no use for scale or disable.
void AddEffectOptions(CLI::App* cmd, EffectParams* params) {
  cmd->add_option("--intensity", params->intensity,
                  "Intensity, -64 to 64: the contrast around the crossing point; above 0 the curve steepens there "
                  "(darker darks, brighter lights), below 0 it flattens, 0 keeps the luma. Default: the stored "
                  "value, else 0");
  cmd->add_option("--variation", params->variation,
                  "Variation, -64 to 64: where the curve crosses the identity, from dark (luma 0.15 at -64) through "
                  "mid grey (0) to bright (0.85 at 64). Default: the stored value, else 0");
  cmd->add_option("--scale", params->scale,
                  "Scale, 0 to 100: the per cent of each row, counted from the right, that is processed; below 100 "
                  "the left part shows the original. Default: the stored value, else 100");
  cmd->add_flag("--disable", params->disable, "Switch processing off (IFxEnable); frames pass unchanged");
}

// -y and -n as ffmpeg has them.
void AddOverwriteOptions(CLI::App* cmd, bool* yes, bool* no) {
  // The option object is kept so that -n can name it in excludes. Giving both flags then fails in
  // the parser, and main returns kExitUsage.
  auto* y = cmd->add_flag("-y,--overwrite", *yes, "Replace an existing output file (the default)");
  cmd->add_flag("-n,--no-overwrite", *no, "Refuse to replace an existing output file")->excludes(y);
}

// Three outcomes from two flags: with neither given the result is kDefault rather than kYes, so
// the command can tell an explicit -y from silence. The parser has already refused both together.
Overwrite OverwriteChoice(bool yes, bool no) {
  return no ? Overwrite::kNo : (yes ? Overwrite::kYes : Overwrite::kDefault);
}

// Shown only by process, where main puts it in front of kFooter.
constexpr char kProcessFooter[] =
    "The effect starts from the stored settings (tonavex settings shows them); options given here apply to this "
    "run only, unless --save keeps them for the next runs and players. tonavex settings reset removes them.\n"
    "Input: YUV4MPEG2 with 8-bit 4:2:0, 4:2:2, 4:4:4, 4:1:1 or mono chroma, written out in the same layout; or raw "
    "YUY2 with --size. Example:\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | tonavex process --intensity 30 | ffmpeg -i - out.mp4\n";

// The exit statuses listed here are a promise to scripts; main maps parser errors and exceptions
// so that they keep to it.
constexpr char kFooter[] =
    "Every command also takes --module PATH (the module to load) and --registry DIR (the settings store).\n"
    "Exit status: 0 success, 1 unusable input, 2 bad command line, 3 file error, 4 module failure.";

}  // namespace

// Runs in three stages: declare options bound to local variables, parse, then dispatch to the Run
// function of the chosen command. Values that need conversion, such as sizes, rates and overwrite
// flags, are held in plain locals until dispatch.
int main(int argc, char** argv) {
  InstallOutputCleanupHandlers();

  CLI::App app{
      "tonavex drives the Tonavex video effect module (libtonavex.so) the way a media player does: it loads the "
      "module, creates the effect through its class factory, negotiates packed YUY2 and passes frames through it."};
  app.footer(kFooter);
  // A positive count means exactly that many, so a command line without a command is a parse
  // error.
  app.require_subcommand(1);
  // Lets a subcommand hand options it does not know to its parent, so --module and --registry also
  // work after the command name. Subcommands copy this setting when they are created, so it has to
  // come before the add_subcommand calls.
  app.fallthrough();
  CommonOptions common;
  app.add_option("--module", common.modulePath,
                 "The module to load (default: libtonavex.so next to tonavex, then the installed one, then the "
                 "build tree's)");
  app.add_option("--registry", common.registryDir,
                 "Settings store folder to use instead of TONAVEX_REGISTRY_DIR's");

  // process
  ProcessOptions process;
  SizeOption processSize;
  std::string processFormat;
  auto* processCmd = app.add_subcommand(
      "process",
      "Process a video from IN to OUT (a file, or - for standard input and output): YUV4MPEG2 (8-bit 4:2:0, 4:1:1, "
      "4:2:2, 4:4:4, mono) or raw packed YUY2 (--size). The output has the input's format and chroma layout.");
  // IN and OUT are not marked required, so both may be left out and the initial values in
  // ProcessOptions apply. capture_default_str records the value present at this moment for the
  // help text, so defaults must be set before it is called.
  processCmd->add_option("IN", process.input, "Input file, or - for standard input")->capture_default_str();
  processCmd->add_option("OUT", process.output, "Output file, or - for standard output")->capture_default_str();
  AddInputOptions(processCmd, &process.inputFormat, &processSize, &processFormat);
  AddEffectOptions(processCmd, &process.params);
  // A plain flag for the parser; dispatch translates it into the Streaming value.
  bool inPlace = false;
  processCmd->add_flag("--in-place", inPlace, "Process through IMediaObjectInPlace::Process instead of buffers");
  processCmd->add_option("--kernel", process.kernel, "Row kernel: auto, mmx, scalar or mmx:<variant> (diagnosis)")
      ->check(CheckKernel, "KERNEL")
      ->capture_default_str();
  processCmd->add_option("--output-buffer", process.outputBufferBytes,
                         "Output buffers of this many bytes instead of the size the effect asks for (diagnosis)")
      ->check(CLI::PositiveNumber);
  // The bounds are inclusive: 0 and 65 are parse errors. Without the option the initial value in
  // ProcessOptions stays.
  processCmd->add_option("--threads", process.threads,
                         "Effect objects working on successive frames, each on its own thread; the output is the "
                         "same (default: the processors available, at most 4, fewer for very large pictures)")
      ->check(CLI::Range(1u, 64u));
  processCmd->add_flag("-q,--quiet", process.quiet, "No progress and no summary on standard error");
  processCmd->add_flag("--save", process.save,
                       "Keep this run's parameters in the settings store, as a player does (default: the store is "
                       "left as it is)");
  bool processYes = false;
  bool processNo = false;
  AddOverwriteOptions(processCmd, &processYes, &processNo);

  // settings
  auto* settingsCmd = app.add_subcommand(
      "settings", "Show the stored settings: Scale, Intensity, Variation, the intensity range, Merit, CPUCHECK");
  // Zero is allowed, so plain "settings" is valid and shows the store; set and reset cannot be
  // combined.
  settingsCmd->require_subcommand(0, 1);
  // A vector target lets the positional take several NAME=VALUE words. They are not split here but
  // handed whole to RunSettingsSet.
  std::vector<std::string> assignments;
  auto* settingsSetCmd = settingsCmd->add_subcommand(
      "set", "Change stored settings: Scale, Intensity, Variation, VLUINTENSITYMAX, VLUINTENSITYMIN, Merit, CPUCHECK");
  settingsSetCmd->add_option("NAME=VALUE", assignments, "Settings to store, e.g. Intensity=20 CPUCHECK=0x40000000")
      ->required();
  auto* settingsResetCmd = settingsCmd->add_subcommand(
      "reset", "Remove the stored Scale, Intensity and Variation, so that runs start from the defaults (the "
               "tuning values, Merit and CPUCHECK stay)");

  // curve
  CurveOptions curve;
  auto* curveCmd = app.add_subcommand(
      "curve", "Print the effect's 256-entry luma map for the given or the stored parameters; the stored settings "
               "are not changed");
  curveCmd->add_option("--intensity", curve.params.intensity,
                       "Intensity, -64 to 64 (default: the stored value, else 0)");
  curveCmd->add_option("--variation", curve.params.variation,
                       "Variation, -64 to 64 (default: the stored value, else 0)");
  curveCmd->add_option("--svg", curve.svgPath, "Also write the curve as an SVG plot with the identity line");
  curveCmd->add_flag("--pairs", curve.pairs, "Print one \"input output\" pair a line instead of a table");
  bool curveYes = false;
  bool curveNo = false;
  AddOverwriteOptions(curveCmd, &curveYes, &curveNo);

  // snapshot
  SnapshotOptions snapshot;
  SizeOption snapshotSize;
  std::string snapshotFormat;
  auto* snapshotCmd = app.add_subcommand(
      "snapshot", "Write one frame as a PNG: the original and the processed frame side by side (one above the other "
                  "for frames wider than 16:9), labelled; --split writes the processed frame alone. The stored "
                  "settings are not changed");
  snapshotCmd->add_option("IN", snapshot.input, "Input file, or - for standard input")->required();
  snapshotCmd->add_option("OUT", snapshot.output, "PNG file to write")->required();
  AddInputOptions(snapshotCmd, &snapshot.inputFormat, &snapshotSize, &snapshotFormat);
  AddEffectOptions(snapshotCmd, &snapshot.params);
  snapshotCmd->add_option("--frame", snapshot.frame, "The frame to take, counting from 1")->capture_default_str();
  snapshotCmd->add_flag("--split", snapshot.split,
                        "Only the processed frame, in the Scale split view: the original on the left, the processed "
                        "right-hand Scale per cent (default --scale 50)");
  // Holds the name until dispatch turns it into a Matrix value. It must start as "auto" for the
  // help text to show that default.
  std::string matrixName = "auto";
  snapshotCmd->add_option("--matrix", matrixName,
                          "Colour matrix of the picture: bt601, bt709, or auto (BT.709 from 1280 wide or 720 "
                          "high, else BT.601)")
      ->check(CLI::IsMember({"auto", "bt601", "bt709"}))
      ->capture_default_str();
  snapshotCmd->add_option("--kernel", snapshot.kernel, "Row kernel: auto, mmx, scalar or mmx:<variant>")
      ->check(CheckKernel, "KERNEL")
      ->capture_default_str();
  snapshotCmd->add_flag("-q,--quiet", snapshot.quiet, "No message on standard error");
  bool snapshotYes = false;
  bool snapshotNo = false;
  AddOverwriteOptions(snapshotCmd, &snapshotYes, &snapshotNo);

  // cpu
  auto* cpuCmd = app.add_subcommand(
      "cpu", "Print the processor probe's report: vendor, vendor class, every feature bit, the kernel chosen");

  // register, unregister
  auto* registerCmd = app.add_subcommand("register", "Call the module's DllRegisterServer against the settings store");
  auto* unregisterCmd =
      app.add_subcommand("unregister", "Call the module's DllUnregisterServer against the settings store");

  // registry export
  auto* registryCmd = app.add_subcommand("registry", "The settings store");
  // "registry" alone is an error, so dispatch need only test exportCmd.
  registryCmd->require_subcommand(1);
  auto* exportCmd = registryCmd->add_subcommand("export", "Print the whole store in the registry export format");

  // testpattern
  TestPatternOptions pattern;
  // Size and rate are kept as text with working defaults, which go through the same parsing at
  // dispatch as text from the user.
  std::string patternSize = "640x360";
  std::string patternRate = "24";
  auto* patternCmd = app.add_subcommand(
      "testpattern", "Write a YUV4MPEG2 (C422) test clip: colour bars, luma ramps, a hue sweep and a moving square");
  patternCmd->add_option("OUT", pattern.output, "Output file, or - for standard output")->capture_default_str();
  patternCmd->add_option("--size", patternSize, "Picture size, WxH")->capture_default_str();
  // 0 is accepted as a frame count.
  patternCmd->add_option("--frames", pattern.frames, "Number of frames")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  patternCmd->add_option("--rate", patternRate, "Frame rate, N or N/D")->capture_default_str();
  bool patternYes = false;
  bool patternNo = false;
  AddOverwriteOptions(patternCmd, &patternYes, &patternNo);

  // The empty filter selects the defined direct subcommands, whereas a call without arguments
  // would list the parsed ones. This has to follow the last add_subcommand.
  for (CLI::App* cmd : app.get_subcommands({})) cmd->footer(kFooter);
  // Comes after the loop because it replaces the plain footer that the loop gave to process.
  processCmd->footer(std::string(kProcessFooter) + kFooter);

  // A first word that names no command would otherwise be reported as a missing command.
  bool known = argc < 2 || argv[1][0] == '-';
  // With no arguments known is already true, and the short circuit keeps argv[1], then a null
  // pointer, out of the comparison. A first word starting with '-' is left to the parser.
  for (CLI::App* cmd : app.get_subcommands({})) known = known || cmd->get_name() == argv[1];
  if (!known) {
    std::fprintf(stderr, "tonavex: unknown command \"%s\"; run tonavex --help for the commands\n", argv[1]);
    return kExitUsage;
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    // Help requests derive from ParseError, so they are caught before it; otherwise --help would
    // end with kExitUsage.
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // exit prints the message, but its own return code is dropped, since the documented status for
    // a bad command line is kExitUsage.
    app.exit(e);
    return kExitUsage;
  }

  // Removes a private copy of the settings store on the way out, after the module is done with it.
  const std::unique_ptr<SettingsAccess> store = MakeSettingsAccess();
  // A HostError carries its own exit code, while other standard exceptions end as kExitFile. The
  // conversions that can throw are therefore done inside this block.
  try {
    // An App tests as true when it was named on the command line.
    if (*processCmd) {
      processSize.Apply(&process.inputFormat);
      ApplyFormat(processFormat, &process.inputFormat);
      process.streaming = inPlace ? Streaming::kInPlace : Streaming::kBuffers;
      process.overwrite = OverwriteChoice(processYes, processNo);
      return RunProcess(common, process, *store);
    }
    if (*settingsCmd) {
      // At most one of reset and set can be true; with neither, the settings are shown.
      if (*settingsResetCmd) return RunSettingsReset(common);
      return *settingsSetCmd ? RunSettingsSet(common, assignments) : RunSettingsShow(common);
    }
    if (*curveCmd) {
      curve.overwrite = OverwriteChoice(curveYes, curveNo);
      return RunCurve(common, curve, *store);
    }
    if (*snapshotCmd) {
      snapshotSize.Apply(&snapshot.inputFormat);
      ApplyFormat(snapshotFormat, &snapshot.inputFormat);
      snapshot.overwrite = OverwriteChoice(snapshotYes, snapshotNo);
      // IsMember has limited the name to three values, so the last branch can only mean "auto".
      snapshot.matrix = matrixName == "bt601" ? Matrix::kBt601 : matrixName == "bt709" ? Matrix::kBt709 : Matrix::kAuto;
      return RunSnapshot(common, snapshot, *store);
    }
    if (*cpuCmd) return RunCpu(common);
    if (*registerCmd) return RunRegister(common, false);
    if (*unregisterCmd) return RunRegister(common, true);
    if (*exportCmd) return RunRegistryExport(common);
    if (*patternCmd) {
      if (!ParseSize(patternSize, &pattern.width, &pattern.height)) {
        throw HostError{kExitUsage, "--size " + patternSize + " is not WxH"};
      }
      // "30000/1001" has its slash at index 5: the numerator must stop exactly there, and the
      // denominator must run to the end of the string. "24" has no slash and keeps a denominator
      // of 1.
      const size_t slash = patternRate.find('/');
      char* end = nullptr;
      const unsigned long num = std::strtoul(patternRate.c_str(), &end, 10);
      unsigned long den = 1;
      // end still at the start means no digits were read. The upper bound keeps the later cast to
      // 32 bits lossless.
      bool rateOk = end != patternRate.c_str() && num > 0 && num <= UINT32_MAX;
      if (rateOk && slash != std::string::npos) {
        // Rejects text between the number and the slash, as in "24x/1".
        rateOk = end == patternRate.c_str() + slash;
        const char* denText = patternRate.c_str() + slash + 1;
        // Reuses end, so that the final test looks at whatever follows the last number read. For
        // "24/" no digits follow, end equals denText and the rate is refused.
        den = std::strtoul(denText, &end, 10);
        rateOk = rateOk && end != denText && den > 0 && den <= UINT32_MAX;
      }
      // The check on *end catches trailing text in both forms, such as "24fps" or "24/1x".
      if (!rateOk || *end != '\0') throw HostError{kExitUsage, "--rate " + patternRate + " is not N or N/D"};
      pattern.rateNum = static_cast<uint32_t>(num);
      pattern.rateDen = static_cast<uint32_t>(den);
      pattern.overwrite = OverwriteChoice(patternYes, patternNo);
      return RunTestPattern(pattern);
    }
  } catch (const HostError& e) {
    std::fprintf(stderr, "tonavex: %s\n", e.message.c_str());
    return e.exitCode;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tonavex: %s\n", e.what());
    return kExitFile;
  }
  return kExitUsage;
}
