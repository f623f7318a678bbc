// tonavex: the command-line host of the Tonavex video effect module.
#include <CLI/CLI.hpp>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "commands/commands.h"
#include "io/file_io.h"

namespace {

using namespace fx::host;

// --kernel: auto, mmx, scalar or mmx:<variant>.
std::string CheckKernel(const std::string& value) {
  // CLI11 reads a validator's returned string as its error message, so the empty string means the
  // value is accepted.
  if (value == "auto" || value == "mmx" || value == "scalar") return {};
  // The prefix is four characters, so the length test demands at least one more: "mmx:" alone is
  // refused, while "mmx:a" passes. Whether such a variant exists is not checked here.
  if (value.rfind("mmx:", 0) == 0 && value.size() > 4) return {};
  return "must be auto, mmx, scalar or mmx:<variant>";
}

// --size WxH into the input options.
struct SizeOption {
  // Filled by CLI11 during the parse and empty until then, so Apply gives a result only when
  // called after it.
  std::string text;
  void Apply(InputOptions* options) const {
    // Without --size the options stay untouched; this is no error here, because only raw input
    // needs a size.
    if (text.empty()) return;
    uint32_t w = 0;
    uint32_t h = 0;
    // Parsing goes into locals, so a malformed size throws before either side has been written to
    // the options. The kUsage kind ends in exit status 2.
    if (!ParseSize(text, &w, &h)) {
      throw HostError{ErrorKind::kUsage, "--size " + text + " is not WxH with sides of 1 to " +
                                      std::to_string(kMaxPictureSide) + " pixels"};
    }
    options->width = w;
    options->height = h;
  }
};

// CLI11 keeps references to the targets and writes them while parsing, so what these pointers lead
// to must stay at the same address until the parse is over. The format arrives as text and is
// turned into the enum later by ApplyFormat.
void AddInputOptions(CLI::App* cmd, InputOptions* input, SizeOption* size, std::string* format) {
  cmd->add_option("--size", size->text, "Picture size of raw packed YUY2 input, WxH");
  cmd->add_option("--stride", input->stride, "Bytes per row of raw input with padded rows (default 2 x width)")
      ->check(CLI::PositiveNumber);
  cmd->add_option("--format", *format, "Input format: yuy2 (raw) or y4m; detected when not given")
      ->check(CLI::IsMember({"yuy2", "y4m"}));
}

// An empty string, meaning that --format was not given, matches neither line and leaves the format
// as it was. Other spellings never get here, since IsMember refuses them during the parse.
void ApplyFormat(const std::string& format, InputOptions* input) {
  if (format == "yuy2") input->format = InputOptions::Format::kRaw;
  if (format == "y4m") input->format = InputOptions::Format::kY4m;
}

// Shared by process and snapshot, so both take the same effect parameters with the same help text.
// As with the input options, params must outlive the parse.
void AddEffectOptions(CLI::App* cmd, EffectParams* params) {
  cmd->add_option("--intensity", params->intensity,
                  "Intensity, -64 to 64: the contrast around the crossing point; above 0 the curve steepens there "
                  "(darker darks, brighter lights), below 0 it flattens. 0 changes least but is not a pass-through: "
                  "the fixed-point kernel (the default) keeps the luma and rounds the chroma of many pixels, mostly "
                  "by 1; the scalar kernel keeps the chroma and lowers 24 of the 256 luma values by 1. --disable "
                  "or --scale 0 passes frames unchanged. Default: the stored value, else 0");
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
  // The option pointer is kept so that -n can name it as its opposite; giving both is then a parse
  // error with exit status 2.
  auto* y = cmd->add_flag("-y,--overwrite", *yes, "Replace an existing output file (the default)");
  cmd->add_flag("-n,--no-overwrite", *no, "Refuse to replace an existing output file")->excludes(y);
}

// Keeps "nothing given" apart from an explicit -y, so that a command can treat the two
// differently. The flags exclude each other, so testing `no` first settles no real conflict.
Overwrite OverwriteChoice(bool yes, bool no) {
  return no ? Overwrite::kNo : (yes ? Overwrite::kYes : Overwrite::kDefault);
}

// Only process shows this text. Its Define joins kFooter to the end, because main gives the common
// footer only to commands that have none.
constexpr char kProcessFooter[] =
    "The effect starts from the stored settings (tonavex settings shows them); options given here apply to this "
    "run only, unless --save keeps them for the next runs and players. tonavex settings reset removes them.\n"
    "Input: YUV4MPEG2 with 8-bit 4:2:0, 4:2:2, 4:4:4, 4:1:1 or mono chroma, written out in the same layout; or raw "
    "YUY2 with --size. Example:\n"
    "  ffmpeg -i in.mp4 -f yuv4mpegpipe - | tonavex process --intensity 30 | ffmpeg -i - out.mp4\n";

// The statuses listed here repeat the constants in exit_status.h by hand, so a change to one must
// be made in the other.
constexpr char kFooter[] =
    "Every command also takes --module PATH (the module to load) and --registry DIR (the settings store).\n"
    "Exit status: 0 success, 1 unusable input, 2 bad command line, 3 file error, 4 module failure.";

// A subcommand: its options, defined on the command line, then its run once they are parsed.
class Subcommand {
 public:
  // Virtual because the commands are handled through base pointers, though main holds the objects
  // themselves as locals.
  virtual ~Subcommand() = default;
  // The subcommand's CLI11 node, made by Define.
  CLI::App* node = nullptr;
  // Must set node, which main dereferences straight after the call. Implementations bind options
  // to their own members, so an object must not be moved or destroyed between Define and the end
  // of the parse.
  virtual void Define(CLI::App& app) = 0;
  // The exit status, or a HostError thrown.
  virtual int Run(const CommonOptions& common, SettingsAccess& store) = 0;
};

// Holds the process options in two forms: those CLI11 can write straight into options_, and text
// or flags that Run must first combine or translate.
class ProcessCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand(
        "process",
        "Process a video from IN to OUT (a file, or - for standard input and output): YUV4MPEG2 (8-bit 4:2:0, "
        "4:1:1, 4:2:2, 4:4:4, mono) or raw packed YUY2 (--size). The output has the input's format and chroma "
        "layout.");
    // IN and OUT are not required; when left out, the members keep their initial values.
    // capture_default_str copies the value held at this moment into the help, so a default has to
    // be set before Define runs.
    node->add_option("IN", options_.input, "Input file, or - for standard input")->capture_default_str();
    node->add_option("OUT", options_.output, "Output file, or - for standard output")->capture_default_str();
    AddInputOptions(node, &options_.inputFormat, &size_, &format_);
    AddEffectOptions(node, &options_.params);
    // Kept in a variable because --buffers names it in excludes below; asking for both ways is a
    // parse error.
    auto* inPlace = node->add_flag(
        "--in-place", inPlace_,
        "Process through IMediaObjectInPlace::Process (the default, unless --output-buffer is given)");
    node->add_flag("--buffers", buffers_,
                   "Process through IMediaObject::ProcessInput and ProcessOutput, from an input buffer to an output "
                   "buffer, instead of in place")
        ->excludes(inPlace);
    node->add_option("--kernel", options_.kernel, "Row kernel: auto, mmx, scalar or mmx:<variant> (diagnosis)")
        ->check(CheckKernel, "KERNEL")
        ->capture_default_str();
    // Zero is refused, which leaves it free to mean "not given" in the test that Run makes.
    node->add_option("--output-buffer", options_.outputBufferBytes,
                     "Output buffers of this many bytes instead of the size the effect asks for (diagnosis)")
        ->check(CLI::PositiveNumber);
    // The range check applies to a value given on the command line; without the option, the
    // member's initial value goes on to RunProcess.
    node->add_option("--threads", options_.threads,
                     "Effect objects working on successive frames, each on its own thread; the output is the same "
                     "(default: the processors available, at most 4, fewer for very large pictures)")
        ->check(CLI::Range(1u, 64u));
    node->add_flag("-q,--quiet", options_.quiet, "No progress and no summary on standard error");
    node->add_flag("--save", options_.save,
                   "Keep this run's parameters in the settings store, as a player does (default: the store is left "
                   "as it is)");
    AddOverwriteOptions(node, &yes_, &no_);
    node->footer(std::string(kProcessFooter) + kFooter);
  }
  int Run(const CommonOptions& common, SettingsAccess& store) override {
    // Size and format are settled before RunProcess, so a bad --size ends the run before any of
    // its work begins.
    size_.Apply(&options_.inputFormat);
    ApplyFormat(format_, &options_.inputFormat);
    // Output buffers of a given size only exist between buffers.
    const bool toBuffers = buffers_ || (options_.outputBufferBytes != 0 && !inPlace_);
    // With --output-buffer 4096 alone, toBuffers is true and the run uses kBuffers; adding
    // --in-place makes it false and gives kInPlace. --buffers alone is enough for kBuffers, and
    // with no option at all the run is in place.
    options_.streaming = toBuffers ? Streaming::kBuffers : Streaming::kInPlace;
    options_.overwrite = OverwriteChoice(yes_, no_);
    return RunProcess(common, options_, store);
  }

 private:
  // Partly filled by the parse; streaming, overwrite and the input format are added by Run, so it
  // is complete only when RunProcess receives it.
  ProcessOptions options_;
  SizeOption size_;
  std::string format_;
  // In place is already the default, so this flag changes the outcome only together with
  // --output-buffer.
  bool inPlace_ = false;
  bool buffers_ = false;
  bool yes_ = false;
  bool no_ = false;
};

// One command with three actions: bare settings shows the values, while the nested set and reset
// change them. Run picks the action by asking CLI11 which nested node was parsed.
class SettingsCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand("settings",
                              "Show the stored Scale, Intensity and Variation that runs start from; --all adds the "
                              "numbers as stored, the intensity range, Merit and CPUCHECK");
    // Zero is allowed because no nested command means show; the upper limit of one keeps set and
    // reset from being asked for together.
    node->require_subcommand(0, 1);
    node->add_flag("--all", all_, "Also the stored numbers (Intensity and Variation are stored plus 64) and the "
                                  "tuning values: the intensity range, Merit, CPUCHECK");
    set_ = node->add_subcommand(
        "set",
        "Change stored settings: Scale (0 to 100), Intensity and Variation (-64 to 64), VLUINTENSITYMAX, "
        "VLUINTENSITYMIN, Merit, CPUCHECK");
    // Takes one or more words and passes them on unsplit; separating name from value is left to
    // RunSettingsSet. With no word at all the parse fails.
    set_->add_option("NAME=VALUE", assignments_, "Settings to store, e.g. Intensity=20 CPUCHECK=0x40000000")
        ->required();
    set_->add_flag("--raw", raw_,
                   "Store each number as it is, outside the ranges too; Intensity and Variation then take the "
                   "stored number (the value + 64)");
    reset_ = node->add_subcommand(
        "reset",
        "Remove the stored Scale, Intensity and Variation, so that runs start from the defaults (the tuning values, "
        "Merit and CPUCHECK stay)");
  }
  int Run(const CommonOptions& common, SettingsAccess&) override {
    // A CLI11 node converts to true once it has been parsed, hence the dereferences. At most one
    // of the two can be true, so their order does not matter. --all reaches only the show action,
    // and --raw only set.
    if (*reset_) return RunSettingsReset(common);
    return *set_ ? RunSettingsSet(common, assignments_, raw_) : RunSettingsShow(common, all_);
  }

 private:
  // Nodes owned by CLI11 and kept only to be queried after the parse; they are null until Define
  // has run.
  CLI::App* set_ = nullptr;
  CLI::App* reset_ = nullptr;
  std::vector<std::string> assignments_;
  bool all_ = false;
  bool raw_ = false;
};

// Prints a map instead of processing a picture, so it takes no input options and binds just
// intensity and variation, without the --scale and --disable that AddEffectOptions would bring.
class CurveCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand("curve",
                              "Print the 256-entry luma map that process applies for the given or the stored "
                              "parameters, through the row kernel process would run (--kernel chooses another); "
                              "the stored settings are not changed");
    node->add_option("--intensity", options_.params.intensity,
                     "Intensity, -64 to 64 (default: the stored value, else 0)");
    node->add_option("--variation", options_.params.variation,
                     "Variation, -64 to 64 (default: the stored value, else 0)");
    node->add_option("--kernel", options_.kernel,
                     "Row kernel: auto, mmx, scalar or mmx:<variant>; the fixed-point kernels may differ from the "
                     "scalar one by 1")
        ->check(CheckKernel, "KERNEL")
        ->capture_default_str();
    node->add_option("--svg", options_.svgPath,
                     "Also write the curve as an SVG plot with the identity line, the studio range (16 and 235) "
                     "and the crossing point");
    node->add_flag("--pairs", options_.pairs, "Print one \"input output\" pair a line instead of a table");
    AddOverwriteOptions(node, &yes_, &no_);
  }
  int Run(const CommonOptions& common, SettingsAccess& store) override {
    // The only translation needed here, since every other option is written straight into
    // options_.
    options_.overwrite = OverwriteChoice(yes_, no_);
    return RunCurve(common, options_, store);
  }

 private:
  CurveOptions options_;
  bool yes_ = false;
  bool no_ = false;
};

// Takes the input and effect options of process, but requires both file names, as its output is a
// single PNG.
class SnapshotCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand(
        "snapshot",
        "Write one frame as a PNG: the original and the processed frame side by side (one above the other for "
        "frames wider than 16:9), labelled; --split writes the processed frame alone. The stored settings are not "
        "changed");
    node->add_option("IN", options_.input, "Input file, or - for standard input")->required();
    node->add_option("OUT", options_.output, "PNG file to write")->required();
    AddInputOptions(node, &options_.inputFormat, &size_, &format_);
    AddEffectOptions(node, &options_.params);
    node->add_option("--frame", options_.frame, "The frame to take, counting from 1")->capture_default_str();
    node->add_flag("--split", options_.split,
                   "Only the processed frame, in the Scale split view: the original on the left, the processed "
                   "right-hand Scale per cent (default --scale 50)");
    // Read as text and mapped to the enum in Run; the membership check means that only the three
    // listed words can arrive there.
    node->add_option("--matrix", matrix_,
                     "Colour matrix of the picture: bt601, bt709, or auto (BT.709 from 1280 wide or 720 high, else "
                     "BT.601)")
        ->check(CLI::IsMember({"auto", "bt601", "bt709"}))
        ->capture_default_str();
    node->add_option("--kernel", options_.kernel, "Row kernel: auto, mmx, scalar or mmx:<variant>")
        ->check(CheckKernel, "KERNEL")
        ->capture_default_str();
    node->add_flag("-q,--quiet", options_.quiet, "No message on standard error");
    AddOverwriteOptions(node, &yes_, &no_);
  }
  int Run(const CommonOptions& common, SettingsAccess& store) override {
    size_.Apply(&options_.inputFormat);
    ApplyFormat(format_, &options_.inputFormat);
    options_.overwrite = OverwriteChoice(yes_, no_);
    // The last branch stands for "auto", the one accepted word not tested by name.
    options_.matrix = matrix_ == "bt601" ? Matrix::kBt601 : matrix_ == "bt709" ? Matrix::kBt709 : Matrix::kAuto;
    return RunSnapshot(common, options_, store);
  }

 private:
  SnapshotOptions options_;
  SizeOption size_;
  std::string format_;
  // Set here so that the help shows it as the default and Run maps it to kAuto when the option is
  // absent.
  std::string matrix_ = "auto";
  bool yes_ = false;
  bool no_ = false;
};

// Has no options of its own; the common ones still apply through the parent command.
class CpuCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand(
        "cpu", "Print the processor probe's report: vendor, vendor class, every feature bit, the kernel chosen");
  }
  int Run(const CommonOptions& common, SettingsAccess& store) override { return RunCpu(common, store); }
};

// register and unregister.
class RegisterCommand final : public Subcommand {
 public:
  // main creates one object for each direction. The flag chooses the name and help in Define and
  // is handed to RunRegister, so the two commands cannot drift apart.
  explicit RegisterCommand(bool unregister) : unregister_(unregister) {}
  void Define(CLI::App& app) override {
    node = unregister_
               ? app.add_subcommand("unregister",
                                    "Call the module's DllUnregisterServer against the settings store: removes what "
                                    "register wrote")
               : app.add_subcommand("register",
                                    "Call the module's DllRegisterServer against the settings store. On Linux "
                                    "nothing reads the class, type library and DMO entries it writes: they serve "
                                    "only to be exported (tonavex registry export) into a Windows or Wine "
                                    "registry. Processing needs no registration");
  }
  int Run(const CommonOptions& common, SettingsAccess&) override { return RunRegister(common, unregister_); }

 private:
  bool unregister_;
};

class RegistryCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand("registry", "The settings store");
    // Demands exactly one nested command. As export is the only one, Run can call it without
    // asking which was parsed; a second one would need a test there, as in SettingsCommand.
    node->require_subcommand(1);
    node->add_subcommand("export", "Print the whole store in the registry export format");
  }
  int Run(const CommonOptions& common, SettingsAccess&) override { return RunRegistryExport(common); }
};

// N or N/D, each from 1 to 2^32 - 1.
bool ParseRate(const std::string& text, uint32_t* num, uint32_t* den) {
  // The slash decides whether a denominator is expected. Without one it stays 1, so "24" gives
  // 24/1, and "30000/1001" gives both numbers.
  const size_t slash = text.find('/');
  char* end = nullptr;
  // Leaves `end` at the first character that is not part of the number; the later tests use it to
  // find stray text.
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  unsigned long d = 1;
  // strtoul would skip leading blanks and take a sign, so the first character must be a digit. For
  // an empty string text[0] is the terminator, which fails the same test.
  bool ok = std::isdigit(static_cast<unsigned char>(text[0])) != 0 && n > 0 && n <= UINT32_MAX;
  if (ok && slash != std::string::npos) {
    // The numerator must run right up to the slash, so "24x/1" is refused.
    ok = end == text.c_str() + slash;
    const char* denText = text.c_str() + slash + 1;
    // Reuses `end`, so that it now marks where the denominator stops. For "24/" denText is the
    // empty rest of the string, and the digit test below refuses it.
    d = std::strtoul(denText, &end, 10);
    ok = ok && std::isdigit(static_cast<unsigned char>(denText[0])) != 0 && d > 0 && d <= UINT32_MAX;
  }
  // `end` belongs to whichever number was read last, so one test catches trailing text in both
  // forms, such as "24fps" or "30/1x". The outputs are written only after this point and keep
  // their values on failure.
  if (!ok || *end != '\0') return false;
  *num = static_cast<uint32_t>(n);
  *den = static_cast<uint32_t>(d);
  return true;
}

// Makes its clip without the effect module, so Run ignores both the common options and the
// settings store.
class TestPatternCommand final : public Subcommand {
 public:
  void Define(CLI::App& app) override {
    node = app.add_subcommand(
        "testpattern",
        "Write a YUV4MPEG2 (C422) test clip: colour bars, luma ramps, a hue sweep and a moving square");
    node->add_option("OUT", options_.output, "Output file, or - for standard output")->capture_default_str();
    node->add_option("--size", size_, "Picture size, WxH")->capture_default_str();
    // Zero is accepted as a frame count; negative numbers are refused.
    node->add_option("--frames", options_.frames, "Number of frames")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    node->add_option("--rate", rate_, "Frame rate, N or N/D")->capture_default_str();
    AddOverwriteOptions(node, &yes_, &no_);
  }
  int Run(const CommonOptions&, SettingsAccess&) override {
    // Unlike SizeOption there is no "not given" case: size_ always holds text, either the default
    // or the user's, and goes through the same parser.
    if (!ParseSize(size_, &options_.width, &options_.height)) {
      throw HostError{ErrorKind::kUsage, "--size " + size_ + " is not WxH"};
    }
    if (!ParseRate(rate_, &options_.rateNum, &options_.rateDen)) {
      throw HostError{ErrorKind::kUsage, "--rate " + rate_ + " is not N or N/D"};
    }
    options_.overwrite = OverwriteChoice(yes_, no_);
    return RunTestPattern(options_);
  }

 private:
  TestPatternOptions options_;
  // The defaults are kept as text so that the help shows them in the form a user would type.
  std::string size_ = "640x360";
  std::string rate_ = "24";
  bool yes_ = false;
  bool no_ = false;
};

}  // namespace

// Defines every command, parses once, then runs the one that was named. Each way out returns a
// status from exit_status.h, except for help and version requests, whose status comes from CLI11.
int main(int argc, char** argv) {
  // Done first, before any command has a chance to create output.
  InstallOutputCleanupHandlers();

  CLI::App app{
      "tonavex drives the Tonavex video effect module (libtonavex.so) the way a media player does: it loads the "
      "module, creates the effect through its class factory, negotiates packed YUY2 and passes frames through it."};
  app.footer(kFooter);
  app.set_version_flag("--version", "tonavex " TONAVEX_VERSION, "Print the version of tonavex and exit");
  app.require_subcommand(1);
  // Lets --module and --registry stand after the command name too, as in "tonavex cpu --module
  // PATH". CLI11 copies this setting to a subcommand when it is created, so it must come before
  // the Define calls.
  app.fallthrough();
  // Filled by the parse through the two options below, then passed to the chosen command.
  CommonOptions common;
  app.add_option("--module", common.modulePath,
                 "The module to load (default: libtonavex.so next to tonavex, else the one installed with it)");
  app.add_option("--registry", common.registryDir,
                 "Settings store folder to use instead of TONAVEX_REGISTRY_DIR's");

  ProcessCommand process;
  SettingsCommand settings;
  CurveCommand curve;
  SnapshotCommand snapshot;
  CpuCommand cpu;
  RegisterCommand registerCommand(false);
  RegisterCommand unregisterCommand(true);
  RegistryCommand registry;
  TestPatternCommand pattern;
  // The objects are locals of main and so live through both the parse and the run, which the
  // references CLI11 holds to their members depend on. A new command must be added to this array
  // to be defined and run.
  Subcommand* const subcommands[] = {&process, &settings, &curve, &snapshot, &cpu, &registerCommand,
                                     &unregisterCommand, &registry, &pattern};
  for (Subcommand* s : subcommands) {
    s->Define(app);
    // Leaves the longer footer that process set for itself.
    if (s->node->get_footer().empty()) s->node->footer(kFooter);
  }

  // A first word that names no command would otherwise be reported as a missing command.
  bool known = argc < 2 || argv[1][0] == '-';
  // With no argument `known` is already true, and the short circuit keeps argv[1], then null, from
  // being compared. A first word starting with a dash is left to the parser as well, since an
  // option may come before the command.
  for (Subcommand* s : subcommands) known = known || s->node->get_name() == argv[1];
  if (!known) {
    std::fprintf(stderr, "tonavex: unknown command \"%s\"; run tonavex --help for the commands\n", argv[1]);
    return kExitUsage;
  }

  try {
    // CLI11 reports help and version requests as exceptions too. Their types derive from
    // ParseError, so their handlers must stay ahead of the general one, or --help would return the
    // usage status.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Called for the message it prints; the code it returns is CLI11's own and is dropped in
    // favour of the documented status 2.
    app.exit(e);
    return kExitUsage;
  }

  // Removes a private copy of the settings store on the way out, after the module is done with it.
  const std::unique_ptr<SettingsAccess> store = MakeSettingsAccess();
  try {
    for (Subcommand* s : subcommands) {
      // The parse has ensured that exactly one top-level command was named, so the first node
      // found true is the one to run.
      if (*s->node) return s->Run(common, *store);
    }
  } catch (const HostError& e) {
    std::fprintf(stderr, "tonavex: %s\n", e.message.c_str());
    // The error's kind alone decides the status, so the place that throws must choose the kind to
    // match what the footer promises.
    return ExitStatus(e.kind);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tonavex: %s\n", e.what());
    // Exceptions other than HostError carry no kind, so they all share this status.
    return kExitFile;
  }
  // Needed to complete the function: with require_subcommand(1) a command line without a command
  // already fails in the parse.
  return kExitUsage;
}
