// The commands that drive the module: process, curve, snapshot, register and unregister; and the
// test pattern generator.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "commands.h"
#include "file_io.h"
#include "frame_pipeline.h"
#include "pictures.h"

namespace fx::host {
namespace {

// PrepareEnvironment passes the kernel choice and the registry folder on through these two
// variables. Each command that loads the module calls it before making its Module.
constexpr char kKernelVariable[] = "TONAVEX_KERNEL";
constexpr char kRegistryVariable[] = "TONAVEX_REGISTRY_DIR";

void Warn(const std::string& text) { std::fprintf(stderr, "tonavex: warning: %s\n", text.c_str()); }

// The warnings are printed only once Apply has returned; when it throws, the exception is all the
// user sees.
void ApplyWithWarnings(Effect& effect, const EffectParams& params) {
  std::vector<std::string> warnings;
  effect.Apply(params, &warnings);
  for (const std::string& w : warnings) Warn(w);
}

// Callers never get a null reader: a failed open becomes a HostError with the code for bad input.
// The source stays with the caller, which declares it before the reader so that it outlives it.
std::unique_ptr<FrameReader> OpenReader(ByteSource& source, const InputOptions& options) {
  std::string error;
  auto reader = FrameReader::Open(source, options, &error);
  if (!reader) throw HostError{kExitBadInput, error};
  return reader;
}

// Reads the next frame; false at the end of the input.
bool NextFrame(FrameReader& reader, std::vector<uint8_t>* frame, std::string* frameHeader) {
  std::string error;
  switch (reader.Next(frame, frameHeader, &error)) {
    case FrameReader::Status::kFrame:
      return true;
    case FrameReader::Status::kEnd:
      return false;
    case FrameReader::Status::kError:
      break;
  }
  // Only kError gets here. The switch has no default label, so a compiler can point out a status
  // that is added later and not handled.
  throw HostError{kExitBadInput, error};
}

// The same into `packed`, which holds a whole frame.
bool NextFrameInto(FrameReader& reader, uint8_t* packed, std::string* frameHeader, std::string* error) {
  // The caller supplies the error string, so the single-effect loop can use one string for all its
  // frames.
  switch (reader.NextInto(packed, frameHeader, error)) {
    case FrameReader::Status::kFrame:
      return true;
    case FrameReader::Status::kEnd:
      return false;
    case FrameReader::Status::kError:
      break;
  }
  throw HostError{kExitBadInput, *error};
}

std::string ModulePath(const CommonOptions& common) {
  return common.modulePath.empty() ? Module::DefaultPath() : common.modulePath;
}

void WriteAll(OutputFile& out, const std::string& text) {
  if (!out.Write(reinterpret_cast<const uint8_t*>(text.data()), text.size())) {
    throw HostError{kExitFile, "cannot write " + out.Name()};
  }
}

std::string ContainerName(Container c) { return c == Container::kY4m ? "YUV4MPEG2" : "raw YUY2"; }

// Progress on a terminal, at most four times a second.
class Progress {
 public:
  // With standard error sent to a file or a pipe nothing is drawn, which keeps carriage returns
  // and escape codes out of logs.
  explicit Progress(bool enabled) : enabled_(enabled && isatty(STDERR_FILENO) == 1) {}
  // Takes the total number of frames written so far, not an increment.
  void Frame(uint64_t frames) {
    if (!enabled_) return;
    const auto now = Clock::now();
    // As `last_` starts equal to `start_`, nothing is drawn in the first 250 ms. With frames
    // finished at 100, 240 and 260 ms only the third is shown, and the next line comes at 510 ms
    // or later.
    if (now - last_ < std::chrono::milliseconds(250)) return;
    last_ = now;
    const double elapsed = Elapsed();
    std::fprintf(stderr, "\rtonavex: %llu frames, %.1f fps, %.1f s ", static_cast<unsigned long long>(frames),
                 elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0, elapsed);
    shown_ = true;
  }
  // Wipes the progress line so that the summary or an error message starts on an empty line. It
  // does nothing if no line was drawn, and a second call is harmless.
  void Clear() {
    if (shown_) std::fprintf(stderr, "\r\033[K");
    shown_ = false;
  }
  double Elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  using Clock = std::chrono::steady_clock;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_ = Clock::now();
  // Must stay below `start_`: members are initialized in the order of their declaration, and this
  // one copies that value.
  Clock::time_point last_ = start_;
};

}  // namespace

// An empty `kernel` leaves an inherited variable as it is, "auto" removes it so that it cannot
// decide the choice, and any other value replaces it. Changing the environment is not safe while
// other threads read it, so the commands call this first, before any frame thread exists.
void PrepareEnvironment(const CommonOptions& common, const std::string& kernel) {
  if (!common.registryDir.empty()) setenv(kRegistryVariable, common.registryDir.c_str(), 1);
  if (kernel == "auto") {
    unsetenv(kKernelVariable);
  } else if (!kernel.empty()) {
    setenv(kKernelVariable, kernel.c_str(), 1);
  }
}

namespace {

// `index` counts from 0 and the message from 1: a failure at index 0 is reported as frame 1.
std::string FrameWriteError(uint64_t index, const OutputFile& output) {
  return "cannot write frame " + std::to_string(index + 1) + " to " +
         (output.IsStdout() ? std::string("standard output") : output.Name());
}

// --threads above 1: one effect object per thread on successive frames, written in order.
uint64_t ProcessInParallel(Module& module, FrameReader& reader, const ProcessOptions& options, uint32_t threads,
                           OutputFile& output, FrameWriter& writer, Progress& progress) {
  const StreamInfo& info = reader.Info();
  std::vector<std::unique_ptr<Effect>> effects;
  // Plain pointers to the objects that `effects` owns, in the form the pipeline takes. They are
  // valid only until `effects` is cleared, which happens after the pipeline has returned.
  std::vector<Effect*> used;
  // All effects are set up alike, because the pipeline deals the frames out in turn: with 3
  // threads the first effect gets frames 0, 3 and 6, the second 1, 4 and 7.
  for (uint32_t i = 0; i < threads; ++i) {
    effects.push_back(std::make_unique<Effect>(module));
    if (i == 0) {
      ApplyWithWarnings(*effects[i], options.params);
    } else {
      std::vector<std::string> again;  // the same warnings as the first effect's
      effects[i]->Apply(options.params, &again);
    }
    effects[i]->Negotiate(info.layout, info.rateNum, info.rateDen);
    if (options.outputBufferBytes != 0) effects[i]->SetOutputBufferSize(options.outputBufferBytes);
    used.push_back(effects[i].get());
  }
  const auto frameBytes = static_cast<uint32_t>(info.layout.FrameBytes());
  // The first frame is read here as in the single-effect loop, into memory that grows as its data
  // arrive; the reader thread hands it on and reads the rest straight into the effects' buffers.
  std::vector<uint8_t> first;
  std::string firstHeader;
  // An error in the first frame is thrown from here, before any thread has started.
  bool firstPending = NextFrame(reader, &first, &firstHeader);
  // For an input without frames the first call of `read` then reports the end, and the result is 0
  // frames.
  bool atEnd = !firstPending;
  PipelineSteps steps;
  // Runs on the pipeline's reader thread. It may capture locals by reference because
  // ProcessFramesInParallel joins its threads before it returns.
  steps.read = [&](uint8_t* dst, std::string* frameHeader) {
    if (atEnd) return false;
    if (firstPending) {
      firstPending = false;
      std::memcpy(dst, first.data(), frameBytes);
      *frameHeader = std::move(firstHeader);
      first = {};
      return true;
    }
    std::string error;
    return NextFrameInto(reader, dst, frameHeader, &error);
  };
  // Runs on the calling thread, one frame at a time and in order, so the writer and the progress
  // display need no lock.
  steps.write = [&](const uint8_t* processed, const std::string& frameHeader, uint64_t index) {
    if (!writer.WriteFrame(processed, frameHeader)) throw HostError{kExitFile, FrameWriteError(index, output)};
    progress.Frame(index + 1);
  };
  const uint64_t frames = ProcessFramesInParallel(used, frameBytes, options.streaming, steps);
  // The releases save the parameters, all alike.
  effects.clear();
  return frames;
}

}  // namespace

// Opens the input and checks the options against its layout, then takes one of two ways: with more
// than one thread ProcessInParallel does the work, otherwise the loop below drives a single
// effect. In both, Commit comes only after the last frame, so an error on the way leaves an
// existing regular output file as it was.
int RunProcess(const CommonOptions& common, const ProcessOptions& options) {
  PrepareEnvironment(common, options.kernel);
  FdSource source(options.input);
  auto reader = OpenReader(source, options.inputFormat);
  const StreamInfo& info = reader->Info();
  // The effect delivers whole rows: a buffer below one row could never take any.
  if (options.outputBufferBytes != 0 && options.outputBufferBytes < info.layout.stride) {
    // With a row of 1280 bytes, for example, a size of 1000 is refused and 1280 accepted. A size
    // of 0 means that none was asked for and skips the check.
    throw HostError{kExitUsage, "--output-buffer " + std::to_string(options.outputBufferBytes) +
                                    " is below one row of the picture (" + std::to_string(info.layout.stride) +
                                    " bytes); give at least that"};
  }
  // 0 threads means automatic: the number then follows from the processors and the size of a
  // frame.
  const uint32_t threads =
      options.threads != 0 ? options.threads : DefaultFrameThreads(info.layout.FrameBytes());

  Module module(ModulePath(common));
  if (threads > 1) {
    OutputFile output(options.output);
    FrameWriter writer(output, info);
    Progress progress(!options.quiet);
    uint64_t frames = 0;
    try {
      if (!writer.WriteHeader()) throw HostError{kExitFile, "cannot write " + output.Name()};
      frames = ProcessInParallel(module, *reader, options, threads, output, writer, progress);
      // Reached only when the pipeline has written all frames and joined its threads; if it threw,
      // the destructor of `output` discards the partial file.
      output.Commit();
    } catch (...) {
      // The progress line goes before the exception travels on, so that the error message does not
      // end up behind it.
      progress.Clear();
      throw;
    }
    progress.Clear();
    if (!module.CanUnloadNow()) Warn("the module still reports objects in use after the effects were released");
    if (!options.quiet) {
      const double elapsed = progress.Elapsed();
      std::fprintf(stderr, "tonavex: %llu frames of %ux%u %s in %.2f s (%.1f fps), %s, kernel %s, %u threads\n",
                   static_cast<unsigned long long>(frames), info.layout.width, info.layout.height,
                   ContainerName(info.container).c_str(), elapsed,
                   elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0,
                   options.streaming == Streaming::kInPlace ? "in place" : "buffer to buffer", options.kernel.c_str(),
                   threads);
    }
    return kExitOk;
  }

  // An optional, so that the effect can be released before the end of the function, while `module`
  // still exists to be asked whether anything is in use.
  std::optional<Effect> effect;
  effect.emplace(module);
  ApplyWithWarnings(*effect, options.params);
  effect->Negotiate(info.layout, info.rateNum, info.rateDen);
  if (options.outputBufferBytes != 0) effect->SetOutputBufferSize(options.outputBufferBytes);

  OutputFile output(options.output);
  FrameWriter writer(output, info);
  Progress progress(!options.quiet);
  const auto frameBytes = static_cast<uint32_t>(info.layout.FrameBytes());
  std::string frameHeader;
  std::string error;
  uint64_t frames = 0;
  try {
    if (!writer.WriteHeader()) throw HostError{kExitFile, "cannot write " + output.Name()};
    // The first frame is read into memory that grows as its data arrive, so that a header
    // announcing a large picture over little data costs no frame buffers; the frames after it are
    // read straight into the effect's input buffer and written from where the effect left them.
    bool more = false;
    {
      // The inner block ends the life of this copy before the loop starts, so its memory is not
      // held for the whole run.
      std::vector<uint8_t> first;
      more = NextFrame(*reader, &first, &frameHeader);
      if (more) std::memcpy(effect->InputFrame(frameBytes), first.data(), frameBytes);
    }
    while (more) {
      // `frames` is the index of the current frame here, from 0; it becomes the number of frames
      // written only after the write below.
      const uint8_t* processed = effect->Process(options.streaming, frames);
      // The write has to come before the next InputFrame and read: `processed` points into the
      // effect's own memory, which the next frame may reuse.
      if (!writer.WriteFrame(processed, frameHeader)) throw HostError{kExitFile, FrameWriteError(frames, output)};
      ++frames;
      progress.Frame(frames);
      more = NextFrameInto(*reader, effect->InputFrame(frameBytes), &frameHeader, &error);
    }
    // Inside the try block, so that a failure here clears the progress line as well.
    output.Commit();
  } catch (...) {
    progress.Clear();
    throw;
  }
  progress.Clear();
  // The release saves the parameters; afterwards nothing of the module may be left in use.
  effect.reset();
  if (!module.CanUnloadNow()) Warn("the module still reports objects in use after the effect was released");
  if (!options.quiet) {
    // Counted from the making of `progress`, so loading the module is left out while the commit
    // and the release are included. 300 frames in 2.5 s give 120.0 fps.
    const double elapsed = progress.Elapsed();
    std::fprintf(stderr, "tonavex: %llu frames of %ux%u %s in %.2f s (%.1f fps), %s, kernel %s\n",
                 static_cast<unsigned long long>(frames), info.layout.width, info.layout.height,
                 ContainerName(info.container).c_str(), elapsed,
                 elapsed > 0 ? static_cast<double>(frames) / elapsed : 0.0,
                 options.streaming == Streaming::kInPlace ? "in place" : "buffer to buffer", options.kernel.c_str());
  }
  return kExitOk;
}

// Samples the effect's tone mapping at all 256 input values and prints it, with an SVG drawing on
// request. No frames are involved, so the effect is never given a layout.
int RunCurve(const CommonOptions& common, const CurveOptions& options) {
  PrepareEnvironment(common, "");
  Module module(ModulePath(common));
  Effect effect(module);
  // Has to be read before the options are applied, which change the effect's current values.
  const ParamValues stored = effect.Current();
  ApplyWithWarnings(effect, options.params);
  // Read back from the effect, so that the caption names the values it holds and not just those
  // that were asked for.
  const ParamValues used = effect.Current();
  uint8_t map[256];
  // The counter is an int because a uint8_t would wrap from 255 to 0 and never end the loop.
  for (int v = 0; v < 256; ++v) map[v] = effect.Map(static_cast<uint8_t>(v));
  // The curve command only looks: the effect saves the stored values back unchanged.
  effect.Restore(stored);

  const std::string caption =
      "Intensity " + std::to_string(used.intensity) + ", Variation " + std::to_string(used.variation);
  // Pairs are bare "input output" lines for other programs to read. The table has 16 values to a
  // row, so the row marked 32 holds the results for inputs 32 to 47.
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
    OutputFile svg(options.svgPath);
    WriteAll(svg, CurveSvg(map, "Tone curve: " + caption));
    svg.Commit();
  }
  return kExitOk;
}

// Reads up to the requested frame, runs just that one through the effect and saves it as a PNG.
// The module is loaded only once the frame has been found.
int RunSnapshot(const CommonOptions& common, const SnapshotOptions& options) {
  PrepareEnvironment(common, options.kernel);
  FdSource source(options.input);
  auto reader = OpenReader(source, options.inputFormat);
  const StreamInfo& info = reader->Info();
  // Without this check 0 would skip the read loop, and `options.frame - 1` below would wrap around
  // to a huge index.
  if (options.frame == 0) throw HostError{kExitUsage, "--frame counts from 1"};

  std::vector<uint8_t> frame;
  std::string frameHeader;
  // Each pass replaces the contents of `frame`, so the last one read is left. If 8 is asked of an
  // input with 5 frames, the read fails at n = 6 and the message reports n - 1 = 5.
  for (uint64_t n = 1; n <= options.frame; ++n) {
    if (!NextFrame(*reader, &frame, &frameHeader)) {
      throw HostError{kExitBadInput, "the input has " + std::to_string(n - 1) + " frames; --frame " +
                                         std::to_string(options.frame) + " asks for more"};
    }
  }

  Module module(ModulePath(common));
  Effect effect(module);
  const ParamValues stored = effect.Current();
  ApplyWithWarnings(effect, options.params);
  effect.Negotiate(info.layout, info.rateNum, info.rateDen);
  std::vector<uint8_t> processed;
  // The effect counts frames from 0: `--frame 1` is passed as index 0, the same index RunProcess
  // gives to the first frame.
  effect.ProcessFrame(Streaming::kBuffers, options.frame - 1, &frame, &processed);
  // A snapshot only looks: the effect saves the stored values back unchanged.
  effect.Restore(stored);

  std::string error;
  const std::vector<uint8_t> png =
      EncodePng(Yuy2ToRgb(processed.data(), info.layout), info.layout.width, info.layout.height, &error);
  // An empty result means that encoding failed. This is checked before the output is opened, so no
  // file is touched in that case.
  if (png.empty()) throw HostError{kExitFile, error};
  OutputFile output(options.output);
  if (!output.Write(png.data(), png.size())) throw HostError{kExitFile, "cannot write " + options.output};
  output.Commit();
  if (!options.quiet) {
    std::fprintf(stderr, "tonavex: frame %llu (%ux%u) written to %s\n", static_cast<unsigned long long>(options.frame),
                 info.layout.width, info.layout.height, options.output.c_str());
  }
  return kExitOk;
}

// Writes a generated Y4M stream without loading the module. Each picture is made as separate
// planes and packed to YUY2, the form in which FrameWriter takes its frames.
int RunTestPattern(const TestPatternOptions& options) {
  StreamInfo info;
  info.container = Container::kY4m;
  info.layout.width = options.width;
  info.layout.height = options.height;
  // YUY2 takes two bytes per pixel.
  info.layout.stride = 2 * info.layout.PackedWidth();
  info.rateNum = options.rateNum;
  info.rateDen = options.rateDen;
  // The stream is declared progressive (Ip), with square pixels (A1:1) and 4:2:2 chroma. 640 by
  // 480 at 25/1 gives "YUV4MPEG2 W640 H480 F25:1 Ip A1:1 C422".
  info.y4mHeader = "YUV4MPEG2 W" + std::to_string(options.width) + " H" + std::to_string(options.height) + " F" +
                   std::to_string(options.rateNum) + ":" + std::to_string(options.rateDen) + " Ip A1:1 C422";
  OutputFile output(options.output);
  FrameWriter writer(output, info);
  std::vector<uint8_t> packed(static_cast<size_t>(info.layout.FrameBytes()));
  const size_t lumaBytes = size_t{options.width} * options.height;
  // Half the width, rounded up, at full height. For 5 by 4 pixels the luma plane has 20 bytes and
  // each chroma plane 3 * 4 = 12, so the chroma planes start at offsets 20 and 32. The size_t
  // operand keeps the product from being computed in 32 bits.
  const size_t chromaBytes = size_t{(options.width + 1) / 2} * options.height;
  bool ok = writer.WriteHeader();
  // The first failed write ends the loop, and the check after it reports header and frame failures
  // alike. With 0 frames only the header is written.
  for (uint32_t i = 0; ok && i < options.frames; ++i) {
    const std::vector<uint8_t> planar = TestPatternFrame(options.width, options.height, i, options.frames);
    PackPlanar422(planar.data(), planar.data() + lumaBytes, planar.data() + lumaBytes + chromaBytes, info.layout,
                  packed.data());
    ok = writer.WriteFrame(packed.data(), "FRAME");
  }
  if (!ok) throw HostError{kExitFile, "cannot write " + options.output};
  output.Commit();
  return kExitOk;
}

int RunRegister(const CommonOptions& common, bool unregister) {
  PrepareEnvironment(common, "");
  Module module(ModulePath(common));
  const char* what = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  const HRESULT hr = unregister ? module.UnregisterServer() : module.RegisterServer();
  // Only failure codes throw; a success code other than S_OK is printed below like any other
  // result.
  if (FAILED(hr)) throw HostError{kExitModule, std::string(what) + " failed: " + HresultText(hr)};
  std::printf("%s: %s\n", what, HresultText(hr).c_str());
  return kExitOk;
}

}  // namespace fx::host
