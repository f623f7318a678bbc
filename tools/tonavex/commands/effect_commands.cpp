// The commands that drive the module: process, curve, snapshot, register and unregister; and the
// test pattern generator.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands/commands.h"
#include "io/file_io.h"
#include "commands/frame_pipeline.h"
#include "io/pictures.h"

namespace fx::host {
namespace {

constexpr char kKernelVariable[] = "TONAVEX_KERNEL";
constexpr char kRegistryVariable[] = "TONAVEX_REGISTRY_DIR";

void Warn(const std::string& text) { std::fprintf(stderr, "tonavex: warning: %s\n", text.c_str()); }

void ApplyWithWarnings(Effect& effect, const EffectParams& params) {
  std::vector<std::string> warnings;
  effect.Apply(params, &warnings);
  for (const std::string& w : warnings) Warn(w);
}

std::unique_ptr<FrameReader> OpenReader(ByteSource& source, const InputOptions& options) {
  std::string error;
  auto reader = FrameReader::Open(source, options, &error);
  if (!reader) throw HostError{ErrorKind::kBadInput, error};
  return reader;
}

// A reader's answer for one frame: true for a frame, false at the end of the input; an error
// is unusable input.
bool FrameOrEnd(FrameReader::Status status, const std::string& error) {
  switch (status) {
    case FrameReader::Status::kFrame:
      return true;
    case FrameReader::Status::kEnd:
      return false;
    case FrameReader::Status::kError:
      break;
  }
  throw HostError{ErrorKind::kBadInput, error};
}

// Reads the next frame; false at the end of the input.
bool NextFrame(FrameReader& reader, std::vector<uint8_t>* frame, std::string* frameHeader) {
  std::string error;
  const FrameReader::Status status = reader.Next(frame, frameHeader, &error);
  return FrameOrEnd(status, error);
}

std::string ModulePath(const CommonOptions& common) {
  return common.modulePath.empty() ? Module::DefaultPath() : common.modulePath;
}

void WriteAll(OutputFile& out, const std::string& text) {
  if (!out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    throw HostError{ErrorKind::kFile, "cannot write " + out.Name()};
  }
}

// Progress on a terminal, at most four times a second: frames done (of the total when the input
// size tells it), frames per second and the time left.
class Progress {
 public:
  Progress(bool enabled, std::optional<uint64_t> total)
      : enabled_(enabled && isatty(STDERR_FILENO) == 1), total_(total) {}
  void Frame(uint64_t frames) {
    if (!enabled_) return;
    const auto now = Clock::now();
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = Elapsed();
    const double fps = elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0;
    if (total_ && *total_ >= frames) {
      const double left = fps > 0 ? static_cast<double>(*total_ - frames) / fps : 0.0;
      std::fprintf(stderr, "\rtonavex: %llu/%llu frames, %.1f fps, %.1f s, %.1f s left \033[K",
                   static_cast<unsigned long long>(frames), static_cast<unsigned long long>(*total_), fps, elapsed,
                   left);
    } else {
      std::fprintf(stderr, "\rtonavex: %llu frames, %.1f fps, %.1f s \033[K", static_cast<unsigned long long>(frames),
                   fps, elapsed);
    }
    shown_ = true;
  }
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  std::optional<uint64_t> total_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_ = start_;
};

// Video never goes to a terminal.
void RefuseTerminalOutput(const std::string& output, const char* command) {
  if (output == "-" && isatty(STDOUT_FILENO) == 1) {
    throw HostError{ErrorKind::kUsage, std::string("standard output is a terminal; tonavex ") + command +
                                    " writes video there only into a file or a pipe: give an output file, or "
                                    "redirect (> out.y4m) or pipe it (| ffmpeg -i - out.mp4)"};
  }
}

// Input from standard input on a terminal would wait for video nobody types.
void RefuseTerminalInput(const std::string& input, const char* command) {
  if (input == "-" && isatty(STDIN_FILENO) == 1) {
    throw HostError{ErrorKind::kUsage, std::string("no input file and standard input is a terminal: tonavex ") + command +
                                    " reads a YUV4MPEG2 stream (or raw YUY2 with --size WxH) from the file IN or "
                                    "from a pipe; give IN, or pipe a stream in, e.g. ffmpeg -i in.mp4 -f "
                                    "yuv4mpegpipe - | tonavex process --intensity 30 | ffmpeg -i - out.mp4"};
  }
}

std::string StreamText(const StreamInfo& info) {
  std::string text = std::to_string(info.PictureWidth()) + "x" + std::to_string(info.layout.height) + " ";
  if (info.container == Container::kRaw) return text + "raw YUY2";
  return text + "YUV4MPEG2 " + ChromaName(info.chroma);
}

std::string ParamsText(const ParamValues& v) {
  return "Intensity " + std::to_string(v.intensity) + ", Variation " + std::to_string(v.variation) + ", Scale " +
         std::to_string(v.scale);
}

// A stored Scale that confines or switches off the effect, when the run takes it from the store.
void NoteStoredScale(const ParamValues& stored, const EffectParams& given) {
  if (given.scale || stored.scale >= 100) return;
  if (stored.scale <= 0) {
    std::fprintf(stderr,
                 "tonavex: note: the stored Scale is %d, which switches the effect off: no pixel is processed "
                 "(--scale 100 overrides it for this run; tonavex settings reset removes the stored values)\n",
                 static_cast<int>(stored.scale));
  } else {
    std::fprintf(stderr,
                 "tonavex: note: the stored Scale is %d: the left %d %% of each row is not processed "
                 "(--scale 100 overrides it for this run; tonavex settings reset removes the stored values)\n",
                 static_cast<int>(stored.scale), 100 - static_cast<int>(stored.scale));
  }
}

// The frame as the effect is given it: whole pixel pairs. The padding pixel of an odd width repeats
// the last one (the frame reader makes it so) and goes through the effect with it, since a row that
// ends inside a pair would leave the pair half processed; the frame writer crops it again.
PictureLayout EffectLayout(const StreamInfo& info) {
  PictureLayout layout = info.layout;
  layout.width = layout.PackedWidth();
  return layout;
}

// The first column the effect processes, as it splits its rows for Scale: a frame that the curve
// at full Intensity changes in every pixel, through the same effect with its Scale. The effect's
// other parameters change; it is not used afterwards.
uint32_t SplitColumn(Effect& effect, const StreamInfo& info, uint64_t index) {
  if (!effect.Enabled()) return info.PictureWidth();
  EffectParams probe;
  probe.intensity = 64;
  probe.variation = 0;
  std::vector<std::string> warnings;
  effect.Apply(probe, &warnings);
  std::vector<uint8_t> frame(static_cast<size_t>(info.layout.FrameBytes()));
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = i % 2 == 0 ? 40 : 128;
  std::vector<uint8_t> processed;
  effect.ProcessFrame(Streaming::kBuffers, index, &frame, &processed);
  uint32_t x = 0;
  while (x < info.PictureWidth() && processed[2 * size_t{x}] == 40) ++x;
  return x;
}

}  // namespace

void CheckOverwrite(const std::string& path, Overwrite overwrite) {
  struct stat st {};
  if (overwrite == Overwrite::kNo && path != "-" && lstat(path.c_str(), &st) == 0) {
    throw HostError{ErrorKind::kFile, path + " exists and -n (--no-overwrite) keeps it; -y replaces it"};
  }
}

void PrepareEnvironment(const CommonOptions& common, const std::string& kernel) {
  if (!common.registryDir.empty()) setenv(kRegistryVariable, common.registryDir.c_str(), 1);
  if (kernel == "auto") {
    unsetenv(kKernelVariable);
  } else if (!kernel.empty()) {
    setenv(kKernelVariable, kernel.c_str(), 1);
  }
}

namespace {

std::string FrameWriteError(uint64_t index, const OutputFile& output) {
  return "cannot write frame " + std::to_string(index + 1) + " to " +
         (output.IsStdout() ? std::string("standard output") : output.Name());
}

// The memory one effect works in: for YUV4MPEG2 the frame as the stream carries it, which the
// effect's thread packs into the effect's input frame and unpacks the processed frame into again,
// so that the reading thread only reads and the writing thread only writes; for raw input the frame
// is read straight into the effect's input and written from where the effect leaves it.
struct FrameSlot {
  Effect* effect = nullptr;
  Y4mFrame planar;
  AlignedBytes band;  // in place: the packed rows of one band
  std::string frameHeader;
  const uint8_t* processed = nullptr;
};

// In place, a YUV4MPEG2 frame is packed, processed and unpacked in bands of rows of about this
// many packed bytes, so that a band stays in the processor's own cache from its packing to its
// unpacking (and the effect's input is one band instead of a frame).
constexpr uint64_t kBandBytes = uint64_t{192} << 10;

uint32_t BandRows(const StreamInfo& info) {
  const uint32_t step = RowBandStep(FormatOfChroma(info.chroma), info.chroma == Chroma::k420Fields);
  const uint64_t rows = std::max<uint64_t>(kBandBytes / info.layout.stride / step, 1) * step;
  return static_cast<uint32_t>(std::min<uint64_t>(rows, info.layout.height));
}

bool InBands(const StreamInfo& info, Streaming streaming) {
  return info.container == Container::kY4m && streaming == Streaming::kInPlace;
}

// The bytes one effect holds while it works on a frame: its input frame (a band of it, in place
// from YUV4MPEG2), its output frame between buffers (and the frame gathered from pieces when the
// output buffers are smaller), and the YUV4MPEG2 frame.
uint64_t SlotBytes(const StreamInfo& info, Streaming streaming, uint32_t outputBufferBytes) {
  const uint64_t frame = info.layout.FrameBytes();
  uint64_t bytes = InBands(info, streaming) ? uint64_t{BandRows(info)} * info.layout.stride : frame;
  if (streaming == Streaming::kBuffers) bytes += outputBufferBytes != 0 ? outputBufferBytes + frame : frame;
  if (info.container == Container::kY4m) bytes += info.ContainerFrameBytes() + kY4mFrameRoom;
  return bytes;
}

// The frames of the input through the effects, one per thread on successive frames when there are
// several, written in order.
uint64_t ProcessFrames(const std::vector<Effect*>& effects, FrameReader& reader, FdSource& source,
                       Streaming streaming, OutputFile& output, FrameWriter& writer, Progress& progress) {
  const StreamInfo& info = reader.Info();
  const bool planar = info.container == Container::kY4m;
  const auto frameBytes = static_cast<uint32_t>(info.layout.FrameBytes());
  std::vector<FrameSlot> slots(effects.size());
  for (size_t i = 0; i < effects.size(); ++i) slots[i].effect = effects[i];
  bool first = true;
  PipelineSteps steps;
  steps.read = [&](size_t s, uint64_t) {
    FrameSlot& slot = slots[s];
    std::string error;
    if (planar) {
      // The frame's memory grows as its data arrive the first time, so that a header announcing a
      // large picture over little data costs no frame buffers.
      const FrameReader::Status status = reader.NextPlanar(&slot.planar, &error);
      return FrameOrEnd(status, error);
    }
    if (first) {
      // The same for the first raw frame, which is read into memory that grows and copied once.
      first = false;
      std::vector<uint8_t> bytes;
      if (!NextFrame(reader, &bytes, &slot.frameHeader)) return false;
      std::memcpy(slot.effect->InputFrame(frameBytes), bytes.data(), frameBytes);
      return true;
    }
    const FrameReader::Status status = reader.NextInto(slot.effect->InputFrame(frameBytes), &slot.frameHeader, &error);
    return FrameOrEnd(status, error);
  };
  const bool inBands = InBands(info, streaming);
  const uint32_t bandRows = BandRows(info);
  steps.process = [&](size_t s, uint64_t index) {
    FrameSlot& slot = slots[s];
    if (inBands) {
      const PictureMemory picture =
          Y4mFramePicture(info.chroma, info.PictureWidth(), info.layout.height, slot.planar.Planes());
      if (slot.band.empty()) slot.band.resize(size_t{bandRows} * info.layout.stride);
      PictureLayout band = info.layout;
      for (uint32_t top = 0; top < info.layout.height; top += bandRows) {
        band.height = std::min(bandRows, info.layout.height - top);
        const PictureMemory rows = RowBand(picture, top, band.height);
        PackRows(rows, band, slot.band.data(), 0, band.height);
        slot.effect->ProcessRowsInPlace(slot.band.data(), static_cast<uint32_t>(band.FrameBytes()), index);
        UnpackRows(slot.band.data(), band, rows, 0, band.height);
      }
      return;
    }
    if (planar) {
      PackPlanarFrame(info.chroma, info.PictureWidth(), slot.planar.Planes(), info.layout,
                      slot.effect->InputFrame(frameBytes));
    }
    slot.processed = slot.effect->Process(streaming, index);
    if (planar) UnpackPlanarFrame(info.chroma, info.PictureWidth(), slot.processed, info.layout, slot.planar.Planes());
  };
  steps.write = [&](size_t s, uint64_t index) {
    FrameSlot& slot = slots[s];
    const bool written =
        planar ? writer.WritePlanar(&slot.planar) : writer.WriteFrame(slot.processed, slot.frameHeader);
    if (!written) throw HostError{ErrorKind::kFile, FrameWriteError(index, output)};
    progress.Frame(index + 1);
  };
  steps.interrupt = [&source] { source.Interrupt(); };
  return slots.size() > 1 ? ProcessFramesInParallel(slots.size(), steps) : ProcessFramesInSequence(steps);
}

}  // namespace

std::string KernelInUse(Effect& effect, const std::string& requested) {
  const std::optional<Effect::RowKernelReport> kernel = effect.RowKernel();
  if (!kernel) return "unknown (the module does not report its kernel)";
  if (!kernel->fixedPoint) return "scalar";
  std::string text = "mmx (" + kernel->variant;
  if (requested.rfind("mmx:", 0) == 0 && requested.compare(4, std::string::npos, kernel->variant) != 0) {
    text += "; " + requested.substr(4) + " cannot run here";
  }
  return text + ")";
}

std::optional<Effect::RowKernelReport> ModuleRowKernel(const CommonOptions& common, SettingsAccess& store) {
  store.Use(false);
  Module module(ModulePath(common));
  Effect effect(module);
  return effect.RowKernel();
}

int RunProcess(const CommonOptions& common, const ProcessOptions& options, SettingsAccess& store) {
  RefuseTerminalInput(options.input, "process");
  RefuseTerminalOutput(options.output, "process");
  CheckOverwrite(options.output, options.overwrite);
  PrepareEnvironment(common, options.kernel);
  FdSource source(options.input);
  auto reader = OpenReader(source, options.inputFormat);
  const StreamInfo& info = reader->Info();
  const std::optional<uint64_t> total = reader->FramesAhead();
  // The effect delivers whole rows: a buffer below one row could never take any.
  if (options.outputBufferBytes != 0 && options.outputBufferBytes < info.layout.stride) {
    throw HostError{ErrorKind::kUsage, "--output-buffer " + std::to_string(options.outputBufferBytes) +
                                    " is below one row of the picture (" + std::to_string(info.layout.stride) +
                                    " bytes); give at least that"};
  }
  const uint32_t threads =
      options.threads != 0
          ? options.threads
          : DefaultFrameThreads(SlotBytes(info, options.streaming, options.outputBufferBytes));

  store.Use(options.save);
  Module module(ModulePath(common));
  // One effect, or one per thread on successive frames.
  std::vector<std::unique_ptr<Effect>> effects;
  for (uint32_t i = 0; i < std::max<uint32_t>(threads, 1); ++i) effects.push_back(std::make_unique<Effect>(module));
  const std::string kernel = options.quiet ? std::string() : KernelInUse(*effects[0], options.kernel);
  if (!options.quiet) NoteStoredScale(effects[0]->Current(), options.params);
  std::vector<Effect*> running;
  for (const auto& effect : effects) {
    if (running.empty()) {
      ApplyWithWarnings(*effect, options.params);
    } else {
      std::vector<std::string> again;  // the same warnings as the first effect's
      effect->Apply(options.params, &again);
    }
    effect->Negotiate(EffectLayout(info), info.rateNum, info.rateDen);
    if (options.outputBufferBytes != 0) effect->SetOutputBufferSize(options.outputBufferBytes);
    running.push_back(effect.get());
  }
  const ParamValues used = effects[0]->Current();

  OutputFile output(options.output);
  FrameWriter writer(output, info);
  Progress progress(!options.quiet, total);
  uint64_t frames = 0;
  try {
    if (!writer.WriteHeader()) throw HostError{ErrorKind::kFile, "cannot write " + output.Name()};
    frames = ProcessFrames(running, *reader, source, options.streaming, output, writer, progress);
    output.Commit();
  } catch (...) {
    progress.Clear();
    throw;
  }
  progress.Clear();
  // The releases save the parameters (into the private copy unless --save), all alike; afterwards
  // nothing of the module may be left in use.
  running.clear();
  effects.clear();
  if (!module.CanUnloadNow()) Warn("the module still reports objects in use after the effect was released");
  if (!options.quiet) {
    const double elapsed = progress.Elapsed();
    const std::string threadText = threads > 1 ? ", " + std::to_string(threads) + " threads" : std::string();
    std::fprintf(stderr, "tonavex: %llu frames of %s in %.2f s (%.1f fps): %s%s, kernel %s, %s%s; %s\n",
                 static_cast<unsigned long long>(frames), StreamText(info).c_str(), elapsed,
                 elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0, ParamsText(used).c_str(),
                 options.params.disable ? " (switched off by --disable)" : "", kernel.c_str(),
                 options.streaming == Streaming::kInPlace ? "in place" : "buffer to buffer", threadText.c_str(),
                 options.save ? "parameters saved" : "settings unchanged (--save keeps the parameters)");
  }
  if (options.save) {
    if (auto why = store.NotStored(used)) Warn(*why);
  }
  return kExitOk;
}

int RunCurve(const CommonOptions& common, const CurveOptions& options, SettingsAccess& store) {
  if (!options.svgPath.empty()) CheckOverwrite(options.svgPath, options.overwrite);
  PrepareEnvironment(common, options.kernel);
  // The curve command only looks: the effect runs against a copy of the store.
  store.Use(false);
  Module module(ModulePath(common));
  Effect effect(module);
  const std::string kernel = KernelInUse(effect, options.kernel);
  // Every pixel of the row processed, whatever Scale is stored.
  EffectParams params = options.params;
  params.scale = 100;
  ApplyWithWarnings(effect, params);
  const ParamValues used = effect.Current();
  // The map as process applies it: a row holding every luma value once goes through the row
  // kernel the effect chose, as a frame does.
  PictureLayout layout;
  layout.width = 256;
  layout.height = 1;
  layout.stride = 512;
  effect.Negotiate(layout, 25, 1);
  std::vector<uint8_t> ramp(layout.stride);
  for (int v = 0; v < 256; ++v) {
    ramp[2 * v] = static_cast<uint8_t>(v);
    ramp[2 * v + 1] = 128;
  }
  std::vector<uint8_t> processed;
  effect.ProcessFrame(Streaming::kBuffers, 0, &ramp, &processed);
  uint8_t map[256];
  for (int v = 0; v < 256; ++v) map[v] = processed[2 * v];

  const std::string caption = "Intensity " + std::to_string(used.intensity) + ", Variation " +
                              std::to_string(used.variation) + ", kernel " + kernel;
  if (options.pairs) {
    for (int v = 0; v < 256; ++v) std::printf("%d %d\n", v, map[v]);
  } else {
    std::printf("tone curve: %s\n", caption.c_str());
    for (int row = 0; row < 256; row += 16) {
      std::printf("%3d:", row);
      for (int v = row; v < row + 16; ++v) std::printf(" %3d", map[v]);
      std::printf("\n");
    }
  }
  if (!options.svgPath.empty()) {
    // Where the curve crosses the identity, as the Variation help describes it: luma 0.15 at -64
    // through 0.5 at 0 to 0.85 at 64.
    const double crossing = (0.15 + (static_cast<double>(used.variation) + 64.0) * 0.7 / 128.0) * 255.0;
    OutputFile svg(options.svgPath);
    WriteAll(svg, CurveSvg(map, "Tone curve: " + caption, crossing));
    svg.Commit();
  }
  return kExitOk;
}

int RunSnapshot(const CommonOptions& common, const SnapshotOptions& options, SettingsAccess& store) {
  if (options.frame < 1) {
    throw HostError{ErrorKind::kUsage, "--frame counts from 1; " + std::to_string(options.frame) + " is not a frame number"};
  }
  RefuseTerminalInput(options.input, "snapshot");
  CheckOverwrite(options.output, options.overwrite);
  PrepareEnvironment(common, options.kernel);
  FdSource source(options.input);
  auto reader = OpenReader(source, options.inputFormat);
  const StreamInfo& info = reader->Info();
  const auto wanted = static_cast<uint64_t>(options.frame);

  std::vector<uint8_t> frame;
  std::string frameHeader;
  for (uint64_t n = 1; n <= wanted; ++n) {
    if (!NextFrame(*reader, &frame, &frameHeader)) {
      throw HostError{ErrorKind::kBadInput, "the input has " + std::to_string(n - 1) + " frames; --frame " +
                                         std::to_string(options.frame) + " asks for more"};
    }
  }

  // A snapshot only looks: the effect runs against a copy of the store.
  store.Use(false);
  Module module(ModulePath(common));
  Effect effect(module);
  EffectParams params = options.params;
  if (options.split && !params.scale) params.scale = 50;
  ApplyWithWarnings(effect, params);
  const ParamValues used = effect.Current();
  effect.Negotiate(EffectLayout(info), info.rateNum, info.rateDen);
  std::vector<uint8_t> processed;
  effect.ProcessFrame(Streaming::kBuffers, wanted - 1, &frame, &processed);

  // Both frames as the stream carries them, then as RGB.
  const uint32_t width = info.PictureWidth();
  const uint32_t height = info.layout.height;
  const ColourMatrix matrix = options.matrix == Matrix::kBt601   ? ColourMatrix::kBt601
                              : options.matrix == Matrix::kBt709 ? ColourMatrix::kBt709
                                                                 : MatrixForSize(width, height);
  const Chroma chroma = info.container == Container::kY4m ? info.chroma : Chroma::k422;
  const bool fullRange = (info.y4mHeader + " ").find(" XCOLORRANGE=FULL ") != std::string::npos;
  std::vector<uint8_t> planar(static_cast<size_t>(PlanarFrameBytes(chroma, width, height)));
  auto toRgb = [&](const std::vector<uint8_t>& packed) {
    UnpackPlanarFrame(chroma, width, packed.data(), info.layout, planar.data());
    return PlanarToRgb(chroma, width, height, planar.data(), matrix, fullRange);
  };
  const RgbImage after = toRgb(processed);
  const std::string matrixName =
      std::string(matrix == ColourMatrix::kBt709 ? "BT.709" : "BT.601") + (fullRange ? ", full range" : "");
  const std::string afterLabel = ParamsText(used) + (options.params.disable ? " (off)" : "");
  const RgbImage picture = options.split ? SplitView(after, SplitColumn(effect, info, wanted), "Original",
                                                     "Processed: " + afterLabel)
                                         : BeforeAfter(toRgb(frame), after, "Before", "After: " + afterLabel);

  std::string error;
  const std::vector<uint8_t> png = EncodePng(picture.rgb, picture.width, picture.height, &error);
  if (png.empty()) throw HostError{ErrorKind::kFile, error};
  OutputFile output(options.output);
  if (!output.Write(png.data(), png.size())) throw HostError{ErrorKind::kFile, "cannot write " + options.output};
  output.Commit();
  if (!options.quiet) {
    std::fprintf(stderr, "tonavex: frame %lld of %s, %s, %s, written to %s as a %ux%u PNG (%s)\n",
                 static_cast<long long>(options.frame), StreamText(info).c_str(), ParamsText(used).c_str(),
                 options.split ? "the Scale split view" : "before and after", options.output.c_str(), picture.width,
                 picture.height, matrixName.c_str());
  }
  return kExitOk;
}

int RunTestPattern(const TestPatternOptions& options) {
  RefuseTerminalOutput(options.output, "testpattern");
  CheckOverwrite(options.output, options.overwrite);
  StreamInfo info;
  info.container = Container::kY4m;
  info.layout.width = options.width;
  info.layout.height = options.height;
  info.layout.stride = 2 * info.layout.PackedWidth();
  info.rateNum = options.rateNum;
  info.rateDen = options.rateDen;
  info.y4mHeader = "YUV4MPEG2 W" + std::to_string(options.width) + " H" + std::to_string(options.height) + " F" +
                   std::to_string(options.rateNum) + ":" + std::to_string(options.rateDen) + " Ip A1:1 C422";
  OutputFile output(options.output);
  FrameWriter writer(output, info);
  std::vector<uint8_t> packed(static_cast<size_t>(info.layout.FrameBytes()));
  const size_t lumaBytes = size_t{options.width} * options.height;
  const size_t chromaBytes = size_t{(options.width + 1) / 2} * options.height;
  bool ok = writer.WriteHeader();
  for (uint32_t i = 0; ok && i < options.frames; ++i) {
    const std::vector<uint8_t> planar = TestPatternFrame(options.width, options.height, i, options.frames);
    PackPlanar422(planar.data(), planar.data() + lumaBytes, planar.data() + lumaBytes + chromaBytes, info.layout,
                  packed.data());
    ok = writer.WriteFrame(packed.data(), "FRAME");
  }
  if (!ok) throw HostError{ErrorKind::kFile, "cannot write " + options.output};
  output.Commit();
  return kExitOk;
}

int RunRegister(const CommonOptions& common, bool unregister) {
  PrepareEnvironment(common, "");
  Module module(ModulePath(common));
  const char* what = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  const HRESULT hr = unregister ? module.UnregisterServer() : module.RegisterServer();
  if (FAILED(hr)) throw HostError{ErrorKind::kModule, std::string(what) + " failed: " + HresultText(hr)};
  std::printf("%s: %s\n", what, HresultText(hr).c_str());
  return kExitOk;
}

}  // namespace fx::host
