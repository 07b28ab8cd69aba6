#include "persist/Settings.h"

#include "core/CalibratedResponse.h"
#include "imagestore/ParamFields.h"

#include <wx/fileconf.h>
#include <wx/filename.h>
#include <wx/utils.h>

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>

namespace {
wxString g_settingsFile;

const char kVendor[] = "Marlbeck";
const char kApp[] = "Brixel-HDR";

// A fresh store object for every load and save, closed (and written) right after. Only a save
// creates the folder: reading a store that is not there leaves no trace.
std::unique_ptr<wxFileConfig> OpenConfig(bool forWriting)
{
    const wxString path = SettingsFilePath();
    wxFileName fn(path);
    if (forWriting && !fn.DirExists())
        fn.Mkdir(0700, wxPATH_MKDIR_FULL);
    auto cfg = std::make_unique<wxFileConfig>(kApp, kVendor, path, wxString(), wxCONFIG_USE_LOCAL_FILE);
    cfg->SetUmask(0077);
    cfg->SetExpandEnvVars(false); // a "$" in a stored path is part of the path
    return cfg;
}

std::string Trimmed(const wxString& s)
{
    wxString t = s;
    t.Trim(true).Trim(false);
    return std::string(t.utf8_str());
}

void ReadInt(wxConfigBase& c, const wxString& key, int& field)
{
    wxString text;
    if (!c.Read(key, &text))
        return;
    const std::string t = Trimmed(text);
    long v = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    if (ec != std::errc() || end != t.data() + t.size() || t.empty())
        return;
    if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return;
    field = (int)v;
}

// A mode the operators do not know is as unreadable as text.
template <class Mode>
void ReadMode(wxConfigBase& c, const wxString& key, Mode& field, bool (*fromStored)(int64_t, Mode&))
{
    int v = -1;
    ReadInt(c, key, v);
    fromStored(v, field);
}

void ReadFloat(wxConfigBase& c, const wxString& key, float& field)
{
    wxString text;
    double v;
    if (c.Read(key, &text) && ParseStoredFloat(text, v))
        field = (float)v;
}

void ReadText(wxConfigBase& c, const wxString& key, wxString& field)
{
    wxString text;
    if (c.Read(key, &text))
        field = text;
}

void WriteFloat(wxConfigBase& c, const wxString& key, float v) { c.Write(key, FormatStoredFloat(v)); }

wxString Key(char prefix, int n) { return wxString::Format("%c%d", prefix, n); }
} // namespace

void SetSettingsFile(const wxString& path) { g_settingsFile = path; }

wxString SettingsFilePath()
{
    if (!g_settingsFile.empty())
        return g_settingsFile;
    if (const char* env = std::getenv("BRIXEL_CONFIG_FILE"); env && *env)
        return wxString::FromUTF8(env);
    wxString base;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        base = wxString::FromUTF8(xdg);
    else
        base = wxGetHomeDir() + "/.config";
    return base + "/" + kVendor + "/" + kApp + ".conf";
}

wxString FormatStoredFloat(double v)
{
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
    if (ec != std::errc())
        return "0";
    return wxString::FromAscii(buf, end - buf);
}

bool ParseStoredFloat(const wxString& text, double& v)
{
    const std::string t = Trimmed(text);
    if (t.empty())
        return false;
    double d = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
    if (ec != std::errc() || end != t.data() + t.size())
        return false;
    // The value ends up in a float field: anything beyond its range is as unreadable as text.
    if (!std::isfinite(d) || std::fabs(d) > std::numeric_limits<float>::max())
        return false;
    v = d;
    return true;
}

namespace {
template <class Record, size_t N>
void ReadFields(wxConfigBase& c, const ParamField<Record> (&fields)[N], Record& r)
{
    for (const auto& f : fields) {
        if (f.flag) {
            int on = r.*f.flag ? 1 : 0;
            ReadInt(c, Key('P', f.settingsKey), on);
            r.*f.flag = on != 0;
        } else {
            ReadFloat(c, Key('P', f.settingsKey), r.*f.value);
        }
    }
}

template <class Record, size_t N>
void WriteFields(wxConfigBase& c, const ParamField<Record> (&fields)[N], const Record& r)
{
    for (const auto& f : fields) {
        if (f.flag)
            c.Write(Key('P', f.settingsKey), r.*f.flag ? 1L : 0L);
        else
            WriteFloat(c, Key('P', f.settingsKey), r.*f.value);
    }
}
} // namespace

void LoadSettings(CImageArray& set)
{
    auto c = OpenConfig(false);
    c->SetPath("/Parameters");
    ReadMode(*c, Key('P', kHdrModeSettingsKey), set.hdrParams.mode, &HdrModeFromStored);
    ReadFields(*c, kHdrFields, set.hdrParams);
    ReadMode(*c, Key('P', kSumModeSettingsKey), set.sumParams.mode, &SumModeFromStored);
    ReadFields(*c, kSumFields, set.sumParams);
}

void SaveSettings(const CImageArray& set)
{
    auto c = OpenConfig(true);
    c->SetPath("/Parameters");
    c->Write(Key('P', kHdrModeSettingsKey), (long)ModeIndex(set.hdrParams.mode));
    WriteFields(*c, kHdrFields, set.hdrParams);
    c->Write(Key('P', kSumModeSettingsKey), (long)ModeIndex(set.sumParams.mode));
    WriteFields(*c, kSumFields, set.sumParams);
}

void InstallSettingsLoader() { SetParamsLoader(&LoadSettings); }

namespace {
// One row per stored option, in key order.
struct ConfigKey {
    int key; // "C<n>"
    wxString FrameOptions::*text = nullptr;
    int FrameOptions::*number = nullptr;
    bool unreadableMeansDefault = false; // else an unreadable value keeps what the record held
    bool omittedWhenZero = false; // stored only when set, so files of earlier versions write back the same
    bool (*known)(int) = nullptr;  // a number outside the known ones is unreadable too
};

bool KnownResponse(int v)
{
    ResponseKind k;
    return ResponseKindFromStored(v, k);
}

const ConfigKey kConfigKeys[] = {
    {1, &FrameOptions::spareDir1},         {2, &FrameOptions::projectDir},
    {3, &FrameOptions::resultDir},         {4, &FrameOptions::imageDir},
    {5, &FrameOptions::paramDir},          {6, &FrameOptions::spareDir2},
    {7, nullptr, &FrameOptions::jpegQuality},
    {8, nullptr, &FrameOptions::imageFilterIndex},
    {9, nullptr, &FrameOptions::resultFilterIndex},
    {10, nullptr, &FrameOptions::windowWidth},
    {11, nullptr, &FrameOptions::windowHeight},
    {12, nullptr, &FrameOptions::windowX},
    {13, nullptr, &FrameOptions::windowY},
    {14, nullptr, &FrameOptions::rawWhiteBalance},
    {15, nullptr, &FrameOptions::sumPreviewSize},
    {16, nullptr, &FrameOptions::hdrPreviewSize},
    // An unreadable colour mode means RGB, whatever the record held before.
    {17, nullptr, &FrameOptions::colorMode, true},
    {18, nullptr, &FrameOptions::memoryBudgetMb, false, true},
    // A response this program does not know means the fitted formula, as on a first run.
    {19, nullptr, &FrameOptions::response, true, true, &KnownResponse},
};
} // namespace

void LoadConfig(FrameConfig& cfg)
{
    auto c = OpenConfig(false);
    c->SetPath("/Config");
    const FrameOptions fresh;
    for (const ConfigKey& k : kConfigKeys) {
        if (k.text) {
            ReadText(*c, Key('C', k.key), cfg.*k.text);
        } else {
            if (k.unreadableMeansDefault)
                cfg.*k.number = fresh.*k.number;
            int v = cfg.*k.number;
            ReadInt(*c, Key('C', k.key), v);
            if (!k.known || k.known(v))
                cfg.*k.number = v;
        }
    }

    c->SetPath("/FileHistory");
    cfg.history.clear();
    for (int i = 1; i <= kFileHistoryEntries; ++i) {
        wxString p;
        if (!c->Read(wxString::Format("file%d", i), &p) || p.empty())
            break;
        cfg.history.push_back(p);
    }
}

void SaveConfig(const FrameConfig& cfg)
{
    auto c = OpenConfig(true);
    c->SetPath("/Config");
    for (const ConfigKey& k : kConfigKeys) {
        if (k.text)
            c->Write(Key('C', k.key), cfg.*k.text);
        else if (k.omittedWhenZero && cfg.*k.number == 0)
            c->DeleteEntry(Key('C', k.key), false);
        else
            c->Write(Key('C', k.key), (long)(cfg.*k.number));
    }

    // Rewritten as a whole, so entries beyond the current list do not come back.
    c->DeleteGroup("/FileHistory");
    c->SetPath("/FileHistory");
    int i = 1;
    for (const wxString& p : cfg.history) {
        if (i > kFileHistoryEntries)
            break;
        if (!p.empty())
            c->Write(wxString::Format("file%d", i++), p);
    }
}
