#include "cli/CliCommon.h"

#include "cli/AlignCommand.h"

#include "core/FileNames.h"
#include "core/ManualText.h"
#include "core/Plane.h"
#include "core/ThLoop.h"
#include "imagestore/DeepOutput.h"
#include "imagestore/InputGate.h"
#include "imagestore/JpegDecoder.h"
#include "imagestore/JpegEncoder.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/TempFile.h"

#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__) && !BRIXEL_EXIT_FREES
#define BRIXEL_HOLDS_MEMORY 1 // a process that shares our memory: clone, and prctl for its end
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#else
#define BRIXEL_HOLDS_MEMORY 0
#endif
#include <wx/filename.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

namespace {
wxCriticalSection g_cliLoopLock;

class TerminalProgress : public ProgressSink {
public:
    explicit TerminalProgress(std::string label) : label(std::move(label)) {}
    void StartProgress() override
    {
        steps = 0;
        Draw();
    }
    void StepProgress() override
    {
        ++steps;
        Draw();
    }
    void EndProgress() override { std::fprintf(stderr, "\r%s: done%*s\n", label.c_str(), 40, ""); }

private:
    void Draw()
    {
        const int blocks = steps > 40 ? 40 : steps;
        std::fprintf(stderr, "\r%s: [%.*s%*s]", label.c_str(), blocks,
                     "########################################", 40 - blocks, "");
        std::fflush(stderr);
    }
    std::string label;
    int steps = 0;
};
} // namespace

CliOptions::CliOptions(std::string u) : usage(std::move(u))
{
    command = usage.substr(0, usage.find(' '));
}

void CliOptions::Flag(const char* name, char s, bool* out, const char* h)
{
    opts.push_back({name, s, 0, out, true, 0, 0, h});
}
void CliOptions::Flag(const char* name, bool* out, bool value, const char* h)
{
    opts.push_back({name, 0, 0, out, value, 0, 0, h});
}
void CliOptions::Int(const char* name, char s, int* out, int lo, int hi, const char* h)
{
    opts.push_back({name, s, 1, out, false, (double)lo, (double)hi, h});
}
void CliOptions::Float(const char* name, char s, float* out, float lo, float hi, const char* h)
{
    opts.push_back({name, s, 2, out, false, lo, hi, h});
}
void CliOptions::String(const char* name, char s, std::string* out, const char* h)
{
    opts.push_back({name, s, 3, out, false, 0, 0, h});
}

template <class Record, size_t N>
void CliFieldOptions(CliOptions& opts, const ParamField<Record> (&fields)[N], Record& record)
{
    std::vector<const ParamField<Record>*> ranked;
    for (const auto& f : fields)
        if (f.option)
            ranked.push_back(&f);
    std::stable_sort(ranked.begin(), ranked.end(), [](auto* a, auto* b) { return a->optionRank < b->optionRank; });
    for (const ParamField<Record>* f : ranked) {
        std::string help = f->help;
        if (!f->defaultNote) {
            char value[32];
            std::snprintf(value, sizeof value, "%g", (double)DefaultOf(*f));
            help += std::string(" (default ") + value + ")";
        } else if (*f->defaultNote) {
            help += std::string(" (default ") + f->defaultNote + ")";
        }
        if (f->flag)
            opts.Flag(f->option, &(record.*f->flag), DefaultOf(*f) == 0.0f, help.c_str());
        else
            opts.Float(f->option, 0, &(record.*f->value), f->minValue, f->maxValue, help.c_str());
    }
}
template void CliFieldOptions(CliOptions&, const ParamField<HdrParams> (&)[std::size(kHdrFields)], HdrParams&);
template void CliFieldOptions(CliOptions&, const ParamField<SumParams> (&)[std::size(kSumFields)], SumParams&);
void CliOptions::Threads()
{
    wantThreads = true;
    Int("threads", 0, &threads, 1, 1024, "worker threads (default: all processors)");
}

const CliOptions::Opt* CliOptions::Find(const std::string& name) const
{
    for (const Opt& o : opts)
        if (o.name == name)
            return &o;
    return nullptr;
}
const CliOptions::Opt* CliOptions::FindShort(char c) const
{
    for (const Opt& o : opts)
        if (o.shortName && o.shortName == c)
            return &o;
    return nullptr;
}

bool CliOptions::Assign(const Opt& o, const std::string& v)
{
    char* end = nullptr;
    errno = 0;
    switch (o.kind) {
    case 1: {
        long x = std::strtol(v.c_str(), &end, 10);
        if (v.empty() || *end || errno || x < o.minValue || x > o.maxValue) {
            UsageError("--" + o.name + " needs a whole number from " + std::to_string((long)o.minValue) +
                       " to " + std::to_string((long)o.maxValue) + ", not '" + v + "'");
            return false;
        }
        *(int*)o.out = (int)x;
        return true;
    }
    case 2: {
        double x = std::strtod(v.c_str(), &end);
        if (v.empty() || *end || errno || !std::isfinite(x) || x < o.minValue || x > o.maxValue) {
            char range[96];
            std::snprintf(range, sizeof range, " from %g to %g", o.minValue, o.maxValue);
            UsageError("--" + o.name + " needs a number" + range + ", not '" + v + "'");
            return false;
        }
        *(float*)o.out = (float)x;
        return true;
    }
    case 3:
        *(std::string*)o.out = v;
        return true;
    default:
        return false;
    }
}

void CliOptions::HelpNote(std::string line)
{
    notes.push_back(std::move(line));
}

bool CliOptions::ParseCommandLine(int argc, char** argv, int& exitCode)
{
    if (!Parse(argc, argv)) {
        exitCode = kExitUsage;
        return false;
    }
    if (HelpRequested()) {
        PrintHelp(stdout);
        exitCode = kExitOk;
        return false;
    }
    return true;
}

bool CliOptions::Parse(int argc, char** argv)
{
    positional.clear();
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (optionsEnded || a.size() < 2 || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        if (a == "--") {
            optionsEnded = true;
            continue;
        }
        if (a == "--help" || a == "-h") {
            help = true;
            continue;
        }
        const Opt* o = nullptr;
        std::string value;
        bool hasValue = false;
        if (a[1] == '-') {
            std::string name = a.substr(2);
            size_t eq = name.find('=');
            if (eq != std::string::npos) {
                value = name.substr(eq + 1);
                name = name.substr(0, eq);
                hasValue = true;
            }
            o = Find(name);
        } else if (a.size() == 2) {
            o = FindShort(a[1]);
        }
        if (!o) {
            // A negative number is a positional argument, not an option.
            char* end = nullptr;
            std::strtod(a.c_str(), &end);
            if (end && !*end) {
                positional.push_back(a);
                continue;
            }
            UsageError("unknown option '" + a + "'");
            return false;
        }
        if (o->kind == 0) {
            if (hasValue) {
                UsageError("--" + o->name + " takes no value");
                return false;
            }
            *(bool*)o->out = o->flagValue;
            continue;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                UsageError("--" + o->name + " needs a value");
                return false;
            }
            value = argv[++i];
        }
        if (!Assign(*o, value))
            return false;
    }
    if (wantThreads && threads > 0)
        CliSetThreads(threads);
    return true;
}

namespace {
CliHelpStyle g_helpStyle = CliHelpStyle::Text;
const char kHelpHelp[] = "show this help";
} // namespace

void CliSetHelpStyle(CliHelpStyle style)
{
    g_helpStyle = style;
}

void CliOptions::PrintHelp(FILE* to) const
{
    if (g_helpStyle == CliHelpStyle::Manual)
        return PrintManualSection(to);
    if (g_helpStyle == CliHelpStyle::Words)
        return PrintWords(to);
    std::fprintf(to, "usage: brixel-cli %s\n", usage.c_str());
    if (!opts.empty())
        PrintOptions(to);
    for (const std::string& line : notes)
        std::fprintf(to, "%s\n", line.c_str());
}

std::string CliOptions::OptionLabel(const Opt& o) const
{
    std::string label = o.shortName ? std::string("-") + o.shortName + ", --" + o.name : "--" + o.name;
    if (o.kind == 1)
        label += " N";
    else if (o.kind == 2)
        label += " X";
    else if (o.kind == 3)
        label += " TEXT";
    return label;
}

void CliOptions::PrintOptions(FILE* to) const
{
    std::fprintf(to, "\noptions:\n");
    for (const Opt& o : opts) {
        const std::string left = (o.shortName ? "" : "    ") + OptionLabel(o);
        std::fprintf(to, "  %-24s %s\n", left.c_str(), o.help.c_str());
    }
    std::fprintf(to, "  %-24s %s\n", "-h, --help", kHelpHelp);
}

void CliOptions::PrintManualSection(FILE* to) const
{
    std::fprintf(to, ".SS %s\n.B brixel\\-cli %s\n", ManualEscape(command).c_str(),
                 ManualEscape(usage).c_str());
    for (const Opt& o : opts)
        std::fprintf(to, ".TP\n.B %s\n%s\n", ManualEscape(OptionLabel(o)).c_str(), ManualEscape(o.help).c_str());
    std::fprintf(to, ".TP\n.B %s\n%s\n", ManualEscape("-h, --help").c_str(), kHelpHelp);
    for (const std::string& line : notes) {
        const size_t start = line.find_first_not_of(' ');
        std::fprintf(to, ".PP\n%s\n", ManualEscape(start == std::string::npos ? "" : line.substr(start)).c_str());
    }
}

void CliOptions::PrintWords(FILE* to) const
{
    for (const Opt& o : opts) {
        std::fprintf(to, "--%s ", o.name.c_str());
        if (o.shortName)
            std::fprintf(to, "-%c ", o.shortName);
    }
    // A note that describes an option taken before parsing starts with that option.
    for (const std::string& line : notes) {
        const size_t start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, 2, "--") == 0)
            std::fprintf(to, "%s ", line.substr(start, line.find(' ', start) - start).c_str());
    }
    std::fprintf(to, "--help -h");
}

int CliOptions::UsageError(const std::string& message) const
{
    std::fprintf(stderr, "brixel-cli %s: %s\n", command.c_str(), message.c_str());
    std::fprintf(stderr, "usage: brixel-cli %s\n", usage.c_str());
    return kExitUsage;
}

bool CliStoreFailed(const std::string& command)
{
    const TempFileStore& store = TempStore();
    if (!store.Failed())
        return false;
    std::fprintf(stderr, "brixel-cli %s: %s\n", command.c_str(), (const char*)store.FailureMessage().utf8_str());
    return true;
}

void CliSetThreads(int n)
{
    SetLoopContext(n > 0 ? n : AvailableProcessors(), &g_cliLoopLock);
}

namespace {
// Every set handed out, so that none is freed while a command may still hold it (the manual asks
// each command in turn for its help).
std::vector<std::unique_ptr<CImageArray>>& RunSets()
{
    static std::vector<std::unique_ptr<CImageArray>> sets;
    return sets;
}
} // namespace

CImageArray& CliRunSet() { return *RunSets().emplace_back(std::make_unique<CImageArray>()); }

void CliFreeRunSet() { RunSets().clear(); }

std::string CliReadFailureReason(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    if (S_ISDIR(st.st_mode))
        return "is a directory";
    if (::access(path.c_str(), R_OK) != 0)
        return "permission denied";
    if (st.st_size == 0)
        return "empty file";
    return "not a readable picture";
}

int CliLoadImages(const std::vector<std::string>& files, CImageArray& set)
{
    // JPEG and BMP files are decoded by the toolkit alone and touch nothing shared, so several
    // of them are decoded at once (one thread per file, at most the worker count at a time);
    // anything else (RAW, TIFF) may write to the temporary store and is loaded in turn below.
    // The set is then built in the given order either way.
    auto decodedAlone = [](const std::string& f) {
        const PictureFormat format = PictureFormatOf(wxString(f.c_str(), wxConvFile));
        return format == PictureFormat::Jpeg || format == PictureFormat::Bmp;
    };
    std::vector<std::unique_ptr<CImageItem>> loaded(files.size());
    std::vector<size_t> early;
    for (size_t i = 0; i < files.size(); ++i)
        if (decodedAlone(files[i]))
            early.push_back(i);
    // The workers the lanes leave over decode each JPEG in row bands.
    const int threads = std::max(1, LoopThreadCount());
    const size_t lanes = std::min<size_t>(early.size(), (size_t)threads);
    std::vector<int64_t> sizes(early.size(), 0);
    for (size_t k = 0; k < early.size(); ++k)
        if (struct stat st; ::stat(files[early[k]].c_str(), &st) == 0)
            sizes[k] = (int64_t)st.st_size;
    const std::vector<int> bands = SideBySideBands(sizes, threads);
    if (lanes > 1 || (!bands.empty() && bands[0] > 1)) {
        std::atomic<size_t> next{0};
        std::vector<std::thread> pool;
        const auto lane = [&] {
            for (size_t k; (k = next.fetch_add(1)) < early.size();) {
                auto item = std::make_unique<CImageItem>();
                if (item->LoadImage(wxString(files[early[k]].c_str(), wxConvFile), true, nullptr, bands[k])) {
                    // Here, its histogram takes the threads that the other files' last bands
                    // leave idle, rather than wait until every file is decoded.
                    item->ComputeHistogram();
                    loaded[early[k]] = std::move(item);
                }
            }
        };
        // A loaded machine may refuse more threads: the lanes there are take all the files, and
        // without any, the files are loaded one after another below.
        try {
            for (size_t t = 0; t < lanes; ++t)
                pool.emplace_back(lane);
        } catch (const std::system_error&) {
        }
        for (std::thread& t : pool)
            t.join();
    }
    int failed = 0;
    const TempFileStore& store = TempStore();
    for (size_t i = 0; i < files.size(); ++i) {
        const std::string& f = files[i];
        const int64_t storeFailures = store.FailureCount();
        wxString why;
        const bool ok = loaded[i] ? set.AddLoadedItem(std::move(loaded[i]), nullptr, true) >= 0
                                  : set.AddImage(wxString(f.c_str(), wxConvFile), nullptr, &why) >= 0;
        if (!ok) {
            // A failing store is the reason whatever the loader made of it.
            const std::string reason = store.FailureCount() != storeFailures
                                           ? std::string(store.FailureMessage().utf8_str())
                                       : why.empty() ? CliReadFailureReason(f)
                                                     : std::string(why.utf8_str());
            std::fprintf(stderr, "brixel-cli: cannot read %s: %s\n", f.c_str(), reason.c_str());
            ++failed;
        }
    }
    return failed;
}

namespace {

// The whole file as the input gate passed it, or nothing when it cannot be read.
std::shared_ptr<const std::vector<uint8_t>> FileBytes(const InputGate& gate)
{
    auto bytes = std::make_shared<std::vector<uint8_t>>((size_t)gate.FileSize());
    FILE* f = std::fopen(gate.DecoderPath().c_str(), "rb");
    if (!f)
        return nullptr;
    const bool ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size();
    std::fclose(f);
    return ok ? bytes : nullptr;
}

// The file bytes of every positional file when all are JPEGs that can be decoded row by row and
// their decoded pictures would not fit the budget beside the run's `perPixel` bytes; empty
// otherwise (the files are then loaded as usual). The sizes come from the gate's look at the
// headers: a run that fits reads nothing more here.
std::vector<std::shared_ptr<const std::vector<uint8_t>>> EncodedWhenOverBudget(const std::vector<std::string>& files,
                                                                               int64_t perPixel)
{
    int64_t decoded = 0, largest = 0;
    for (const std::string& f : files) {
        const wxString name(f.c_str(), wxConvFile);
        if (PictureFormatOf(name) != PictureFormat::Jpeg)
            return {};
        // Whatever the gate refuses is left to the usual load, which says why.
        const InputGate gate(NativePath(name));
        if (!gate.Ok() || gate.Kind() != HeaderKind::Jpeg)
            return {};
        const int64_t pixels = (int64_t)gate.Width() * gate.Height();
        decoded += 3 * pixels;
        largest = std::max(largest, pixels);
    }
    if (files.empty() || decoded + perPixel * largest <= MemoryBudget())
        return {};
    std::vector<std::shared_ptr<const std::vector<uint8_t>>> all;
    for (const std::string& f : files) {
        const InputGate gate(NativePath(wxString(f.c_str(), wxConvFile)));
        auto bytes = gate.Ok() ? FileBytes(gate) : nullptr;
        JpegRowReader header;
        if (!bytes || !header.Start(bytes->data(), bytes->size()))
            return {};
        all.push_back(std::move(bytes));
    }
    return all;
}

// Loads the files one after another, each decoded by all the workers and its picture given up
// for its file bytes once its item is made: the set never holds more than one decoded picture.
int LoadKeepingEncoded(const std::vector<std::string>& files,
                       const std::vector<std::shared_ptr<const std::vector<uint8_t>>>& bytes, CImageArray& set,
                       CliEncodedPictures& encoded)
{
    int failed = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        auto item = std::make_unique<CImageItem>();
        const wxString path(files[i].c_str(), wxConvFile);
        if (!item->LoadImage(path, true, nullptr, std::max(1, LoopThreadCount()))) {
            const std::string why = item->loadError.empty() ? CliReadFailureReason(files[i])
                                                            : std::string(item->loadError.utf8_str());
            std::fprintf(stderr, "brixel-cli: cannot read %s: %s\n", files[i].c_str(), why.c_str());
            ++failed;
            continue;
        }
        const int index = set.AddLoadedItem(std::move(item), nullptr);
        // A picture the loader had to mend (cut short) keeps its mended pixels in memory.
        if (!set[(size_t)index].loadWarning.empty())
            continue;
        set[(size_t)index].image.Destroy();
        encoded.resize(set.GetCount());
        encoded[(size_t)index] = bytes[i];
    }
    return failed;
}

} // namespace

void CliOperatorInputs::Declare(CliOptions& opts, const char* alignHelp, const char* outputHelp,
                                const char* budgetHelp)
{
    opts.Flag("preview", 0, &preview, "work on the reduced preview instead of the full size");
    opts.Flag("align", 0, &align, alignHelp);
    opts.Int("preview-size", 0, &previewSize, 1, 100000, "preview limit in pixels (default 500)");
    opts.Int("quality", 'q', &quality, 1, 100, "JPEG quality (default 90)");
    opts.Int("raw-wb", 0, &whiteBalance, 0, 1, "RAW white balance: 1 camera (default), 0 automatic");
    opts.String("output", 'o', &out, outputHelp);
    opts.Int("memory-budget", 0, &memoryBudgetMb, 1, 1 << 24, budgetHelp);
    opts.Int("depth", 0, &depth, 8, 16, "bits per channel of the result: 8 (default) or 16 (TIFF or PNG)");
    opts.Threads();
}

int CliOperatorInputs::Prepare(const CliOptions& opts, CImageArray& set, const char* noImage)
{
    SetMemoryBudget((int64_t)memoryBudgetMb << 20);
    if (out.empty())
        return opts.UsageError("no output file (-o OUT)");
    if (opts.Positional().empty() && set.IsEmpty())
        return opts.UsageError("no input file");

    if (depth != 8 && depth != 16)
        return opts.UsageError("--depth is 8 or 16");
    // Known before the run, so that a long run does not end in a name it cannot write.
    const PictureFormat format = PictureFormatOf(wxString(out.c_str(), wxConvFile));
    if (depth == 16 && format != PictureFormat::Tiff && format != PictureFormat::Png)
        return opts.UsageError("a 16-bit result is written as .tif, .tiff or .png");
    if (depth == 8 && format == PictureFormat::Png)
        return opts.UsageError("PNG results are 16-bit: add --depth 16");

    command = opts.Command();
    SetRawWhiteBalance(whiteBalance);
    // As Add images does, an unreadable file is reported and left out; the readable ones still
    // make the result, and the exit code tells that not every input was used.
    const auto bytes = workingBytesPerPixel > 0 && !align ? EncodedWhenOverBudget(opts.Positional(), workingBytesPerPixel)
                                                          : std::vector<std::shared_ptr<const std::vector<uint8_t>>>();
    if (!bytes.empty())
        leftOut += LoadKeepingEncoded(opts.Positional(), bytes, set, encoded);
    else
        leftOut += opts.Positional().empty() ? 0 : CliLoadImages(opts.Positional(), set);
    if (CliStoreFailed(opts.Command()))
        return kExitFailure;
    if (set.CountChecked() == 0) {
        std::fprintf(stderr, "brixel-cli %s: %s\n", opts.Command().c_str(), noImage);
        return kExitFailure;
    }
    if (!set.AllCheckedSameSize()) {
        std::fprintf(stderr, "All images must be of the same size\n");
        return kExitFailure;
    }
    if (align) {
        std::unique_ptr<ProgressSink> alignBar = CliProgress("Alignment");
        AlignForCli(set, *alignBar);
        if (CliStoreFailed(opts.Command()))
            return kExitFailure;
    }
    return kExitOk;
}

#if BRIXEL_HOLDS_MEMORY
namespace {
pid_t g_heldFor = 0;
alignas(64) char g_holderStack[16384];

int HoldMemory(void*)
{
    syscall(SYS_close_range, 0u, ~0u, 0u);
    syscall(SYS_prctl, PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0);
    if (syscall(SYS_getppid) != g_heldFor)
        syscall(SYS_exit, 0); // we have ended already
    for (;;)
        syscall(SYS_pause);
}
} // namespace
#endif

bool HoldMemoryPastExit()
{
#if !BRIXEL_HOLDS_MEMORY
    return false;
#else
    static bool held = false;
    if (held || ::gettid() != ::getpid())
        return held; // the holder ends with the thread that made it: only the main thread may
    // The holder starts with the signal mask of this thread: no handler of ours runs there.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    g_heldFor = ::getpid();
    held = clone(HoldMemory, g_holderStack + sizeof g_holderStack, CLONE_VM, nullptr) > 0;
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return held;
#endif
}

int CliOperatorInputs::SaveResult(CImageArray& set) const
{
    if (CliStoreFailed(command))
        return kExitFailure;
    // Only the save is left. What the run no longer holds (the sources' pictures, the planes the
    // pool keeps for reuse) goes with the process: the memory's holder keeps it past our exit.
    // Without a holder it is given back on the releasing thread while the result is encoded;
    // left to the end, the kernel would unmap it on one thread after the result is written, and
    // the run would not be over until it had. That costs the encode time, though: its workers
    // wait for the address space's lock while the releasing thread unmaps (hdr's encode ran at
    // one or two of eight cores for 40 ms).
    // The strip encoder's one check against the toolkit's encoder comes first: run while the
    // releasing thread unmaps, its workers waited for the lock too.
    if (depth != 16 && PictureFormatOf(out) == PictureFormat::Jpeg)
        JpegStripsMatchToolkit();
    if (!HoldMemoryPastExit()) {
        ReleasePicturesAside(set, ReleaseDropsPages());
        TrimPlanePoolAside(ReleaseDropsPages());
    }
    const bool saved =
        depth == 16 ? CliSaveDeepResult(deep.View(), set, out) : CliSaveResult(set.result, out, quality, set);
    if (saved && leftOut > 0)
        std::fprintf(stderr, "brixel-cli: %s made without %d of its inputs\n", out.c_str(), leftOut);
    return saved && leftOut == 0 ? kExitOk : kExitFailure;
}

std::unique_ptr<ProgressSink> CliProgress(const std::string& label)
{
    if (::isatty(STDERR_FILENO))
        return std::make_unique<TerminalProgress>(label);
    return std::make_unique<NullProgress>();
}

bool CliSavePicture(const wxImage& picture, const std::string& path, int quality, const ExifInfo* info)
{
    const wxString p(path.c_str(), wxConvFile);
    const PictureFormat format = PictureFormatOf(p);
    if (!SavesAsPicture(format)) {
        std::fprintf(stderr, "brixel-cli: cannot write %s: the name must end in .jpg, .jpeg, .tif, .tiff or .bmp\n",
                     path.c_str());
        return false;
    }
    SaveOutcome r = SavePicture(picture, p, format, quality, info);
    if (!r.written) {
        std::fprintf(stderr, "brixel-cli: cannot write %s: %s\n", path.c_str(), (const char*)r.error.utf8_str());
        return false;
    }
    if (format != PictureFormat::Bmp && !r.metadata)
        std::fprintf(stderr, "brixel-cli: %s written without metadata\n", path.c_str());
    return true;
}

bool CliSaveResult(const wxImage& picture, const std::string& path, int quality, const CImageArray& sources)
{
    ExifInfo info = ResultExifInfo(sources);
    return CliSavePicture(picture, path, quality, &info);
}

bool CliSaveDeepResult(PlaneView<const uint16_t> deep, const CImageArray& set, const std::string& path)
{
    if (deep.pixels() <= 0 || !set.result.IsOk() || deep.width() != set.result.GetWidth() ||
        deep.height() != set.result.GetHeight()) {
        std::fprintf(stderr, "brixel-cli: cannot write %s: the run kept no 16-bit result\n", path.c_str());
        return false;
    }
    const wxString p(path.c_str(), wxConvFile);
    const ExifInfo info = ResultExifInfo(set);
    const SaveOutcome r = SaveDeepPicture(deep, p, PictureFormatOf(p), &info);
    if (!r.written) {
        std::fprintf(stderr, "brixel-cli: cannot write %s: %s\n", path.c_str(), (const char*)r.error.utf8_str());
        return false;
    }
    if (!r.metadata)
        std::fprintf(stderr, "brixel-cli: %s written without metadata\n", path.c_str());
    return true;
}

std::string CliShotLine(const CImageItem& it)
{
    wxString av = wxString::Format("Av: F%1.1f", (double)it.aperture);
    av.Replace(",", ".");
    wxString tv;
    if (it.shutter < 1)
        tv = it.shutter > 0 ? wxString::Format("Tv: 1/%1.0f sec.", 1.0 / (double)it.shutter) : wxString("Tv: - sec.");
    else
        tv = wxString::Format("Tv: %1.0f sec.", (double)it.shutter);
    wxString isoText = wxString::Format("ISO: %1.0f", (double)it.iso);
    wxString fl = wxString::Format("FL: %1.1f mm", (double)it.focalLength);
    fl.Replace(",", ".");
    return std::string((av + "; " + tv + "\n" + isoText + "; " + fl).utf8_str());
}
