// One descriptor per field of the two operator records, in the order in which the project file,
// the parameter file and the settings store keep them. The files, the settings store, the
// parameter listing, the command line's options and help, and the panels' rows all read these
// tables, so a field cannot go missing from one of them or differ in range or reset value.
//
// The mode of each record is described by its mode table (imagestore/OperatorModes.h), and the
// summation's image weights by kImageWeight*; both stand apart from these tables.
#pragma once

#include "imagestore/Params.h"

#include <iterator>

// What Reset Parameters does to a field.
enum class ResetRule {
    ToDefault, // the record's construction value
    ToValue,   // the descriptor's resetValue, which differs from the default on purpose
    Keep,      // a choice the user made once and keeps (ghost reduction)
};

template <class Record>
struct ParamField {
    const char* name;               // the record's field, as the parameter listing names it
    float Record::*value = nullptr; // a number ...
    bool Record::*flag = nullptr;   // ... or an on/off field
    float minValue = 0, maxValue = 1; // what the command line takes and the panel's slider spans
    ResetRule reset = ResetRule::ToDefault;
    float resetValue = 0;
    int settingsKey = 0;            // "P<n>" in the settings store
    int onesAfter = 0;              // reserved integers (each 1) that follow the field in the files
    const char* option = nullptr;   // the command-line option; nullptr: none. A flag's option sets
                                    // it to the opposite of its default.
    int optionRank = 0;             // its place among the record's options in --help
    const char* help = "";
    const char* defaultNote = nullptr; // what "(default ...)" says; nullptr: the default value,
                                       // "": no such note
};

// clang-format off
inline constexpr ParamField<HdrParams> kHdrFields[] = {
    {.name = "reserved1", .value = &HdrParams::reserved1, .settingsKey = 2},
    {.name = "radius", .value = &HdrParams::radius, .settingsKey = 3, .option = "radius", .optionRank = 2,
     .help = "spatial scale of the base layer, modes 2 and 3"},
    {.name = "halo", .value = &HdrParams::halo, .settingsKey = 4, .option = "halo", .optionRank = 3,
     .help = "intensity tolerance of the edge-preserving filter"},
    {.name = "compression", .value = &HdrParams::compression, .settingsKey = 5, .option = "compression",
     .optionRank = 4, .help = "base-layer range compression"},
    {.name = "shade", .value = &HdrParams::shade, .settingsKey = 6, .option = "shade", .optionRank = 5,
     .help = "detail gain in dark tones"},
    {.name = "middle", .value = &HdrParams::middle, .settingsKey = 7, .option = "middle", .optionRank = 6,
     .help = "detail gain in middle tones"},
    {.name = "light", .value = &HdrParams::light, .settingsKey = 8, .option = "light", .optionRank = 7,
     .help = "detail gain in light tones"},
    {.name = "leftShade", .value = &HdrParams::leftShade, .minValue = -1, .settingsKey = 9, .option = "left-shade",
     .optionRank = 8, .help = "lower histogram bound -1..1"},
    {.name = "middleTone", .value = &HdrParams::middleTone, .minValue = -1, .settingsKey = 10,
     .option = "middle-tone", .optionRank = 9, .help = "middle-tone curve -1..1"},
    {.name = "rightLight", .value = &HdrParams::rightLight, .minValue = -1, .settingsKey = 11,
     .option = "right-light", .optionRank = 10, .help = "upper histogram bound -1..1"},
    {.name = "colorSaturation", .value = &HdrParams::colorSaturation, .settingsKey = 12,
     .option = "color-saturation", .optionRank = 11, .help = "colour saturation 0..1"},
    {.name = "reduceGhosts", .flag = &HdrParams::reduceGhosts, .reset = ResetRule::Keep, .settingsKey = 13,
     .onesAfter = 29, .option = "no-ghost-reduction", .optionRank = 13, .help = "do not suppress moving objects",
     .defaultNote = ""},
    {.name = "ghostLevel", .value = &HdrParams::ghostLevel, .minValue = 1, .maxValue = 5, .reset = ResetRule::Keep,
     .settingsKey = 14, .option = "ghost-level", .optionRank = 14, .help = "level of reducing ghosts 1..5"},
    {.name = "contrast", .value = &HdrParams::contrast, .settingsKey = 15, .option = "contrast", .optionRank = 12,
     .help = "final contrast curve 0..1"},
    {.name = "reserved2", .value = &HdrParams::reserved2, .settingsKey = 16},
    {.name = "detailsCharacter", .value = &HdrParams::detailsCharacter, .minValue = -1, .settingsKey = 17,
     .option = "details-character", .optionRank = 1, .help = "gamma around the base/detail split -1..1"},
};

inline constexpr ParamField<SumParams> kSumFields[] = {
    {.name = "toneSplitting", .value = &SumParams::toneSplitting, .settingsKey = 22, .option = "tone-splitting",
     .optionRank = 1, .help = "tone splitting 0..1", .defaultNote = "0: one band per image"},
    {.name = "sharpness", .value = &SumParams::sharpness, .settingsKey = 23, .option = "sharpness", .optionRank = 2,
     .help = "Priorities: exponent on local detail"},
    {.name = "contrast", .value = &SumParams::contrast, .reset = ResetRule::ToValue, .resetValue = 0,
     .settingsKey = 24, .option = "contrast", .optionRank = 3, .help = "Priorities: exponent on local contrast"},
    {.name = "colorSaturation", .value = &SumParams::colorSaturation, .settingsKey = 25,
     .option = "color-saturation", .optionRank = 4, .help = "Priorities: exponent on saturation"},
    {.name = "exposure", .value = &SumParams::exposure, .settingsKey = 26, .option = "exposure", .optionRank = 5,
     .help = "Priorities: exponent on well-exposedness"},
    {.name = "exposureCenter", .value = &SumParams::exposureCenter, .settingsKey = 27, .option = "exposure-center",
     .optionRank = 6, .help = "Priorities: best exposure 0..1"},
    {.name = "radius", .value = &SumParams::radius, .settingsKey = 28, .option = "radius", .optionRank = 7,
     .help = "Priorities: width of the exposure Gaussian"},
    {.name = "smoothing", .value = &SumParams::smoothing, .reset = ResetRule::ToValue, .resetValue = 0.9f,
     .settingsKey = 29, .option = "smoothing", .optionRank = 8, .help = "Priorities: pyramid depth, higher is deeper"},
    {.name = "histLeft", .value = &SumParams::histLeft, .minValue = -1, .settingsKey = 30, .option = "hist-left",
     .optionRank = 9, .help = "left (shade) histogram bound -1..1"},
    {.name = "histMiddle", .value = &SumParams::histMiddle, .minValue = -1, .settingsKey = 31,
     .option = "hist-middle", .optionRank = 10, .help = "middle tone -1..1"},
    {.name = "histRight", .value = &SumParams::histRight, .minValue = -1, .settingsKey = 32, .option = "hist-right",
     .optionRank = 11, .help = "right (light) histogram bound -1..1"},
    {.name = "histContrast", .value = &SumParams::histContrast, .settingsKey = 33, .option = "hist-contrast",
     .optionRank = 12, .help = "contrast curve 0..1"},
    {.name = "histSaturation", .value = &SumParams::histSaturation, .settingsKey = 34, .option = "hist-saturation",
     .optionRank = 13, .help = "colour saturation of the result 0..1"},
};
// clang-format on

// The settings keys of the two modes, before their records' fields.
inline constexpr int kHdrModeSettingsKey = 1;
inline constexpr int kSumModeSettingsKey = 21;

// Each field has one settings key, and the keys follow the file order.
template <class Record, size_t N>
constexpr bool KeysInFileOrder(const ParamField<Record> (&fields)[N], int modeKey)
{
    int last = modeKey;
    for (const auto& f : fields) {
        if (f.settingsKey <= last || (f.value == nullptr) == (f.flag == nullptr))
            return false;
        last = f.settingsKey;
    }
    return true;
}
static_assert(KeysInFileOrder(kHdrFields, kHdrModeSettingsKey) && KeysInFileOrder(kSumFields, kSumModeSettingsKey));

template <class Record>
float DefaultOf(const ParamField<Record>& f)
{
    static const Record fresh;
    return f.value ? fresh.*f.value : (fresh.*f.flag ? 1.0f : 0.0f);
}

// The descriptor of a record's number field; nullptr when the tables have none.
inline const ParamField<HdrParams>* FieldOf(float HdrParams::*member)
{
    for (const auto& f : kHdrFields)
        if (f.value == member)
            return &f;
    return nullptr;
}
inline const ParamField<SumParams>* FieldOf(float SumParams::*member)
{
    for (const auto& f : kSumFields)
        if (f.value == member)
            return &f;
    return nullptr;
}

// Reset Parameters on the fields of the tables: the mode and, for the summation, the image
// weights are the caller's.
template <class Record, size_t N>
void ResetFields(const ParamField<Record> (&fields)[N], Record& r)
{
    for (const auto& f : fields) {
        if (f.reset == ResetRule::Keep)
            continue;
        if (f.flag)
            r.*f.flag = DefaultOf(f) != 0.0f;
        else
            r.*f.value = f.reset == ResetRule::ToValue ? f.resetValue : DefaultOf(f);
    }
}
