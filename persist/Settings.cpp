#include "persist/Settings.h"

#include "persist/ParamFields.h"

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

void LoadSettings(CImageArray& set)
{
    auto c = OpenConfig(false);
    c->SetPath("/Parameters");
    HdrParams& h = set.hdrParams;
    SumParams& s = set.sumParams;
    int n = 1;
    ReadMode(*c, Key('P', n++), h.mode, &HdrModeFromStored);
    for (const auto& f : kHdrFloatsBeforeGhosts)
        ReadFloat(*c, Key('P', n++), h.*f.member);
    int ghosts = h.reduceGhosts ? 1 : 0;
    ReadInt(*c, Key('P', n++), ghosts);
    h.reduceGhosts = ghosts != 0;
    for (const auto& f : kHdrFloatsAfterGhosts)
        ReadFloat(*c, Key('P', n++), h.*f.member);
    n = 21;
    ReadMode(*c, Key('P', n++), s.mode, &SumModeFromStored);
    for (const auto& f : kSumFloats)
        ReadFloat(*c, Key('P', n++), s.*f.member);
}

void SaveSettings(const CImageArray& set)
{
    auto c = OpenConfig(true);
    c->SetPath("/Parameters");
    const HdrParams& h = set.hdrParams;
    const SumParams& s = set.sumParams;
    int n = 1;
    c->Write(Key('P', n++), (long)ModeIndex(h.mode));
    for (const auto& f : kHdrFloatsBeforeGhosts)
        WriteFloat(*c, Key('P', n++), h.*f.member);
    c->Write(Key('P', n++), h.reduceGhosts ? 1L : 0L);
    for (const auto& f : kHdrFloatsAfterGhosts)
        WriteFloat(*c, Key('P', n++), h.*f.member);
    n = 21;
    c->Write(Key('P', n++), (long)ModeIndex(s.mode));
    for (const auto& f : kSumFloats)
        WriteFloat(*c, Key('P', n++), s.*f.member);
}

void InstallSettingsLoader() { SetParamsLoader(&LoadSettings); }

void LoadConfig(FrameConfig& cfg)
{
    auto c = OpenConfig(false);
    c->SetPath("/Config");
    wxString* dirs[6] = {&cfg.spareDir1, &cfg.projectDir, &cfg.resultDir,
                         &cfg.imageDir,  &cfg.paramDir,   &cfg.spareDir2};
    int n = 1;
    for (wxString* d : dirs)
        ReadText(*c, Key('C', n++), *d);
    int* ints[10] = {&cfg.jpegQuality, &cfg.imageFilterIndex, &cfg.resultFilterIndex,
                     &cfg.windowWidth, &cfg.windowHeight,     &cfg.windowX,
                     &cfg.windowY,     &cfg.rawWhiteBalance,  &cfg.sumPreviewSize,
                     &cfg.hdrPreviewSize};
    for (int* v : ints)
        ReadInt(*c, Key('C', n++), *v);
    // An unreadable colour mode means RGB, whatever the record held before.
    int mode = 0;
    ReadInt(*c, Key('C', n++), mode);
    cfg.colorMode = mode;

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
    const wxString* dirs[6] = {&cfg.spareDir1, &cfg.projectDir, &cfg.resultDir,
                               &cfg.imageDir,  &cfg.paramDir,   &cfg.spareDir2};
    int n = 1;
    for (const wxString* d : dirs)
        c->Write(Key('C', n++), *d);
    const int ints[11] = {cfg.jpegQuality,    cfg.imageFilterIndex, cfg.resultFilterIndex,
                          cfg.windowWidth,    cfg.windowHeight,     cfg.windowX,
                          cfg.windowY,        cfg.rawWhiteBalance,  cfg.sumPreviewSize,
                          cfg.hdrPreviewSize, cfg.colorMode};
    for (int v : ints)
        c->Write(Key('C', n++), (long)v);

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
