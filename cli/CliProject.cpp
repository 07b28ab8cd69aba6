#include "cli/CliProject.h"

#include "cli/CliCommon.h"
#include "core/FileNames.h"
#include "core/Warp.h"
#include "imagestore/ParamFields.h"
#include "persist/ParameterFile.h"
#include "persist/ProjectFile.h"

#include <wx/filename.h>
#include <wx/log.h>

#include <cstring>

namespace {
wxString W(const std::string& s) { return wxString(s.c_str(), wxConvFile); }
} // namespace

std::string CliAbsolutePath(const std::string& path)
{
    wxFileName fn(W(path));
    fn.MakeAbsolute();
    return std::string(fn.GetFullPath().fn_str());
}

bool CliReadParams(const std::string& path, HdrParams& hdr, SumParams& sum)
{
    wxLogNull quiet;
    FileSource src(W(path));
    if (!src.IsOpen()) {
        std::fprintf(stderr, "brixel-cli: cannot read %s: %s\n", path.c_str(),
                     CliReadFailureReason(path).c_str());
        return false;
    }
    if (ReadParameters(src, hdr, sum))
        return true;
    FileSource again(W(path));
    ProjectContents project;
    if (ReadProject(again, project)) {
        hdr = project.hdrParams;
        sum = project.sumParams;
        return true;
    }
    std::fprintf(stderr, "brixel-cli: %s is not a parameter or project file\n", path.c_str());
    return false;
}

bool CliLoadProject(const std::string& path, CImageArray& set, int* leftOut)
{
    auto progress = CliProgress("project");
    bool ok;
    {
        wxLogNull quiet;
        ok = LoadProject(set, W(path), *progress);
    }
    if (!ok) {
        std::fprintf(stderr, "brixel-cli: %s is not a readable project file\n", path.c_str());
        return false;
    }
    for (size_t i = 0; i < set.GetCount(); ++i) {
        CImageItem& it = set[i];
        const char* why = nullptr;
        if (!it.image.IsOk()) {
            why = "photograph not found";
        } else if (set.aligned && it.transformType > 0) {
            // The warp was made in the orientation the alignment refers to.
            const bool turned = ((it.rotation - it.alignedRotation) % 2) != 0;
            const int w = turned ? it.height : it.width, h = turned ? it.width : it.height;
            if (!WarpKeepsAnyPixel(w, h, it.alignData, it.transformType))
                why = "its stored alignment moves the picture out of the frame";
        }
        if (!why)
            continue;
        std::fprintf(stderr, "brixel-cli: %s: %s: %s\n", path.c_str(), why, NativePath(it.path).c_str());
        if (leftOut && it.checked > 0) {
            it.checked = 0;
            ++*leftOut;
        }
    }
    return true;
}

int CliTakeSetOptions(int& argc, char** argv, CImageArray& set, int* leftOut)
{
    int out = 0;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (!std::strcmp(a, "--")) {
            while (i < argc)
                argv[out++] = argv[i++];
            break;
        }
        bool project = false, params = false;
        std::string value;
        const struct {
            const char* name;
            bool* seen;
        } names[] = {{"--project", &project}, {"--params", &params}};
        for (const auto& nm : names) {
            const size_t n = std::strlen(nm.name);
            if (std::strncmp(a, nm.name, n) != 0 || (a[n] != '\0' && a[n] != '='))
                continue;
            *nm.seen = true;
            if (a[n] == '=')
                value = a + n + 1;
            else if (i + 1 < argc)
                value = argv[++i];
            else {
                std::fprintf(stderr, "brixel-cli: %s needs a file\n", nm.name);
                return kExitUsage;
            }
        }
        if (project) {
            if (!CliLoadProject(value, set, leftOut))
                return kExitFailure;
        } else if (params) {
            if (!CliReadParams(value, set.hdrParams, set.sumParams))
                return kExitFailure;
        } else {
            argv[out++] = argv[i];
        }
    }
    argc = out;
    return kExitOk;
}

void CliDescribeSetOptions(CliOptions& opts)
{
    opts.HelpNote("      --project FILE       start from a project: its photographs and both operators' parameters");
    opts.HelpNote("      --params FILE        take the parameters from a parameter or project file");
}

bool CliWriteProject(CImageArray& set, const std::string& path)
{
    for (size_t i = 0; i < set.GetCount(); ++i) {
        wxFileName fn(set[i].path);
        fn.MakeAbsolute();
        set[i].path = fn.GetFullPath();
    }
    wxString reason;
    if (!WriteProjectFile(set, W(path), &reason)) {
        std::fprintf(stderr, "brixel-cli: %s\n", (const char*)reason.utf8_str());
        return false;
    }
    return true;
}

bool CliWriteSampleProject(const std::vector<std::string>& files, const std::string& path)
{
    CImageArray set;
    if (CliLoadImages(files, set) != 0)
        return false;
    return CliWriteProject(set, path);
}

namespace {
template <class Record, size_t N>
void PrintFields(FILE* to, const char* prefix, const ParamField<Record> (&fields)[N], const Record& r)
{
    for (const auto& f : fields) {
        if (f.flag)
            std::fprintf(to, "%s.%s %d\n", prefix, f.name, r.*f.flag ? 1 : 0);
        else
            std::fprintf(to, "%s.%s %.9g\n", prefix, f.name, r.*f.value);
    }
}
} // namespace

void CliPrintParams(FILE* to, const HdrParams& h, const SumParams& s)
{
    std::fprintf(to, "hdr.mode %d\n", (int)h.mode);
    PrintFields(to, "hdr", kHdrFields, h);
    std::fprintf(to, "sum.mode %d\n", (int)s.mode);
    for (int i = 0; i < kMaxWeightedImages; ++i)
        std::fprintf(to, "sum.imageWeight%d %d\n", i + 1, s.imageWeights[i]);
    PrintFields(to, "sum", kSumFields, s);
}
