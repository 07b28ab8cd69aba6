// Pieces shared by the brixel-cli subcommands: option parsing, loading inputs, a terminal
// progress bar, saving results.
#pragma once

#include "core/Progress.h"
#include "core/ThLoop.h"
#include "imagestore/ImageItem.h"
#include "imagestore/ImageOutput.h"
#include "imagestore/ParamFields.h"
#include "imagestore/RawDecoder.h"

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1; // an input could not be read, an output not written
constexpr int kExitUsage = 2;   // bad command line

// How --help renders a command's options: the text a terminal shows, a section of the manual
// page, or the bare option words that the shell completion offers. The manual and the
// completion are made by asking every command for its help, so they follow the options as the
// commands declare them.
enum class CliHelpStyle { Text, Manual, Words };
void CliSetHelpStyle(CliHelpStyle style);

// Declarative option parser: declare the options, then Parse(argc, argv) with argv[0] being
// the subcommand's name. Accepts "--name value", "--name=value" and, for options that have
// one, the short form "-x value". "--" ends the options. "--help"/"-h" is always known.
class CliOptions {
public:
    // `usage` is the one-line synopsis, e.g. "hdr [options] FILE... -o OUT".
    explicit CliOptions(std::string usage);

    void Flag(const char* name, char shortName, bool* out, const char* help);
    // A flag that sets *out to `value` (Flag sets it to true).
    void Flag(const char* name, bool* out, bool value, const char* help);
    void Int(const char* name, char shortName, int* out, int minValue, int maxValue, const char* help);
    void Float(const char* name, char shortName, float* out, float minValue, float maxValue,
               const char* help);
    void String(const char* name, char shortName, std::string* out, const char* help);
    // The common "--threads N" option: Parse installs the loop context with N workers
    // (default: every available processor).
    void Threads();

    // A line printed after the option list of --help, for options taken before parsing.
    void HelpNote(std::string line);

    // false on a usage error (already reported on stderr with the usage text).
    bool Parse(int argc, char** argv);
    // Parse, then --help: false when the command ends here with `exitCode` (kExitUsage after a
    // usage error, kExitOk after printing the help).
    bool ParseCommandLine(int argc, char** argv, int& exitCode);
    bool HelpRequested() const { return help; }
    const std::string& Command() const { return command; }
    const std::vector<std::string>& Positional() const { return positional; }

    void PrintHelp(FILE* to) const;
    // Prints "brixel-cli <command>: message" and the usage; returns kExitUsage.
    int UsageError(const std::string& message) const;

private:
    struct Opt {
        std::string name;
        char shortName;
        int kind; // 0 flag, 1 int, 2 float, 3 string
        void* out;
        bool flagValue;
        double minValue, maxValue;
        std::string help;
    };
    void PrintOptions(FILE* to) const;
    void PrintManualSection(FILE* to) const;
    void PrintWords(FILE* to) const;
    std::string OptionLabel(const Opt& o) const;
    const Opt* Find(const std::string& name) const;
    const Opt* FindShort(char c) const;
    bool Assign(const Opt& o, const std::string& value);

    std::string usage;
    std::string command;
    std::vector<Opt> opts;
    std::vector<std::string> positional;
    std::vector<std::string> notes;
    int threads = 0;
    bool wantThreads = false;
    bool help = false;
};

// True when the temporary store has failed (or there is none): the message is then on stderr
// as "brixel-cli COMMAND: message", and the command ends with kExitFailure, writing no result.
bool CliStoreFailed(const std::string& command);

// One option per field of the table that has one, in their --help order, each writing straight
// into `record`. The help ends in the field's default unless its descriptor says otherwise.
template <class Record, size_t N>
void CliFieldOptions(CliOptions& opts, const ParamField<Record> (&fields)[N], Record& record);

// The command-line names of a mode table joined by `separator` ("averaging|priorities").
template <class Facts, size_t N>
std::string CliModeNames(const Facts (&table)[N], const char* separator)
{
    std::string s;
    for (const Facts& f : table)
        s += (s.empty() ? "" : separator) + std::string(f.cliName);
    return s;
}

// The --mode help of a mode table: each mode's `describe` text, the default's marked, joined by
// ", " ("or" between two).
template <class Facts, size_t N, class Mode, class Describe>
std::string CliModeHelp(const Facts (&table)[N], Mode defaultMode, Describe describe)
{
    std::string s;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0)
            s += N == 2 ? " or " : ", ";
        s += describe(table[i]);
        if (table[i].mode == defaultMode)
            s += " (default)";
    }
    return s;
}

// Installs the loop context with n workers (n <= 0: every available processor).
void CliSetThreads(int n);

// The set of a command's one run (sum, hdr, align). It lives as long as the process: the CLI ends
// without freeing the pictures, since unmapping hundreds of megabytes costs the end of a run tens
// of milliseconds on one thread and the kernel takes the memory back at exit anyway.
CImageArray& CliRunSet();
// Frees the run's set, for builds whose exit must see every allocation freed (leak checks).
void CliFreeRunSet();

// Why a path cannot be read as a picture, for messages ("no such file", "is a directory",
// "permission denied", "not a readable picture").
std::string CliReadFailureReason(const std::string& path);

// Loads every file into the set with AddImage; an unreadable file is reported on stderr as
// "brixel-cli: cannot read FILE: reason" and skipped. Returns the number of failures.
int CliLoadImages(const std::vector<std::string>& files, CImageArray& set);

// The JPEG bytes of pictures not kept decoded, per item of the set (indexed as the set).
using CliEncodedPictures = std::vector<std::shared_ptr<const std::vector<uint8_t>>>;

// Sanitizer builds end the ordinary way: their leak and race reports are made at exit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRIXEL_EXIT_FREES 1
#else
#define BRIXEL_EXIT_FREES 0
#endif

// Makes, once, a process that shares this one's memory, keeps none of its files, takes no signal
// and ends when our main thread does: the pages are freed when it ends, after our exit has been
// reported. True once it runs; false where none could be made, off the main thread, and in builds
// that free everything at exit.
bool HoldMemoryPastExit();

// The options and the preamble the operator commands (hdr, sum) share: the output, the preview,
// RAW white balance, alignment, and loading and checking the set before the run.
struct CliOperatorInputs {
    bool preview = false, align = false;
    int previewSize = 500, quality = 90, whiteBalance = 1;
    int depth = 8; // bits per channel of the saved result: 8, or 16 (TIFF and PNG)
    int memoryBudgetMb = 0; // 0: the default budget
    std::string out;
    int leftOut = 0; // inputs left out: unreadable files, project records that cannot take part
    std::string command; // the command's name, for messages (set by Prepare)
    // Whether the save's release of the pictures and the pool's planes drops their pages first
    // (DropPages): for a command whose encoder workers would otherwise wait for that release.
    // Taken only where ReleaseDropsPages() says so.
    bool releaseDropsPages = false;
    // The drops run beside the workers: with a core to spare they end the run sooner, with none
    // they take a worker's core and cost more (a sixth more system time) than the wait.
    bool ReleaseDropsPages() const { return releaseDropsPages && LoopThreadCount() < AvailableProcessors(); }
    // A run that can decode its JPEG inputs a strip at a time where it reads them (Averaging at
    // full size) sets `workingBytesPerPixel` (what it holds beside the inputs, per pixel). When
    // the decoded inputs would not fit the memory budget beside that, Prepare loads them one by
    // one and keeps each one's file bytes in `encoded` instead of its picture.
    int64_t workingBytesPerPixel = 0;
    CliEncodedPictures encoded;

    // Declares --preview, --align (with `alignHelp`), --preview-size, --quality, --raw-wb,
    // --depth, -o (with `outputHelp`), --memory-budget (with `budgetHelp`) and --threads.
    void Declare(CliOptions& opts, const char* alignHelp,
                 const char* outputHelp = "output picture: .jpg, .jpeg, .tif, .tiff or .bmp; at 16 bits .tif, .tiff "
                                          "or .png",
                 const char* budgetHelp = "MB the run may hold in memory; band pictures and weight planes beyond "
                                          "it go to the temporary store (default: a quarter of physical memory)");
    // Checks that there is an output and an input, loads the positional files into the set,
    // checks the set (`noImage` is the message for no checked image) and aligns it if asked.
    // Returns kExitOk, or the exit code to end with.
    int Prepare(const CliOptions& opts, CImageArray& set, const char* noImage);
    // Where the run puts its 16-bit result for SaveResult; null when it needs none.
    Plane16* DeepTarget() { return depth == 16 ? &deep : nullptr; }
    Plane16 deep;
    // Saves set.result (at 16 bits: `deep`) with the sources' shot data; kExitOk
    // only when saved and no input was left out. The sources' pictures are dropped first.
    int SaveResult(CImageArray& set) const;
};

// A progress bar on stderr when stderr is a terminal, otherwise silent.
std::unique_ptr<ProgressSink> CliProgress(const std::string& label);

// Saves a picture by the extension of `path` (.jpg/.jpeg with `quality` and the metadata,
// .tif/.tiff with the metadata, .bmp without). Reports a failure on stderr and returns false.
bool CliSavePicture(const wxImage& picture, const std::string& path, int quality,
                    const ExifInfo* info);
// The same with the shot data of the set's checked images (the result's metadata).
bool CliSaveResult(const wxImage& picture, const std::string& path, int quality,
                   const CImageArray& sources);

// A 16-bit result as a 16-bit TIFF or PNG (by the extension of `path`), with the shot data of
// the set's checked images. Reports a failure on stderr and returns false.
bool CliSaveDeepResult(PlaneView<const uint16_t> deep, const CImageArray& set, const std::string& path);

// The fixed shot-data texts of the image list's rows, reused by "info".
std::string CliShotLine(const CImageItem& item);
