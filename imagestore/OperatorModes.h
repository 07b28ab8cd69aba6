// The operators' modes, each with one table of what the rest of the program needs to know about
// it: the names the command line takes, the panel's label, how the result is named, and (for
// tone mapping) how the base layer is made. The files and the settings store accept exactly the
// modes of the tables. Adding a mode is one row here and its algorithm.
#pragma once

#include <cstddef>
#include <iterator>
#include <cstdint>

// How the tone-mapping run makes the base layer of a mode.
enum class HdrBaseRecipe {
    Pyramid,      // the edge-aware pyramid, Radius as it stands
    PianoPyramid, // the pyramid's piano variant, Radius through the piano's spatial scale
    FortePyramid, // the forte pyramid
};

enum class HdrMode : int32_t { Moderato = 0, Piano = 1, Forte = 2 };

struct HdrModeFacts {
    HdrMode mode;
    const char* cliName; // the value of --mode
    const char* cliHelp; // its word in the option's help
    const char* label;   // the panel's mode box (untranslated)
    const char* resultSuffix;
    const char* recordText; // the result's operator text in its metadata
    HdrBaseRecipe base;
    bool hasRadius; // the panel shows the Radius row
};

inline constexpr HdrModeFacts kHdrModes[] = {
    {HdrMode::Moderato, "1", "moderato", "Mode 1 (moderato)", "_hdr_mode_1", "HDR; Mode 1", HdrBaseRecipe::Pyramid, false},
    {HdrMode::Piano, "2", "piano", "Mode 2 (piano)", "_hdr_mode_2", "HDR; Mode 2", HdrBaseRecipe::PianoPyramid, true},
    {HdrMode::Forte, "3", "forte", "Mode 3 (forte)", "_hdr_mode_3", "HDR; Mode 3", HdrBaseRecipe::FortePyramid, true},
};

enum class SumMode : int32_t { Averaging = 0, Priorities = 1 };

struct SumModeFacts {
    SumMode mode;
    const char* cliName; // the value of --mode
    const char* label;   // the panel's mode box (untranslated) and the progress bar
    const char* resultSuffix;
    const char* recordText;
    bool imageWeights;   // the panel shows one weight row per image
    bool qualityWeights; // the panel shows the Priorities block
};

inline constexpr SumModeFacts kSumModes[] = {
    {SumMode::Averaging, "averaging", "Averaging", "_sum", "Summator", true, false},
    {SumMode::Priorities, "priorities", "Priorities", "_sum", "Summator", false, true},
};

inline constexpr int kHdrModeCount = (int)std::size(kHdrModes);
inline constexpr int kSumModeCount = (int)std::size(kSumModes);

inline constexpr int ModeIndex(HdrMode m) { return (int)m; }
inline constexpr int ModeIndex(SumMode m) { return (int)m; }

// The row of a mode. A value outside the table (a record filled by hand) takes the nearest row,
// so every run and every name still has a mode.
const HdrModeFacts& FactsOf(HdrMode m);
const SumModeFacts& FactsOf(SumMode m);

// A stored integer as a mode: false, and `out` untouched, when no row has it.
bool HdrModeFromStored(int64_t value, HdrMode& out);
bool SumModeFromStored(int64_t value, SumMode& out);
// The mode whose cliName is `name`; false when none is.
bool HdrModeFromCliName(const char* name, HdrMode& out);
bool SumModeFromCliName(const char* name, SumMode& out);
