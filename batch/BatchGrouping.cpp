#include "batch/BatchGrouping.h"

#include "imagestore/InputGate.h"
#include "imagestore/PictureExtensions.h"
#include "imagestore/RawDecoder.h"
#include "imagestore/ShotData.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

std::string BaseName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Exposures as the camera records them (rationals such as 1/3 s) compare equal within this.
bool SameValue(float a, float b) { return std::fabs(a - b) <= 1e-4f * std::max(std::fabs(a), std::fabs(b)); }

// Where a bracket ends before `next`: `first` opened the bracket, `prev` is its latest frame.
bool StartsNewBracket(const BatchFrame& first, const BatchFrame& prev, const BatchFrame& next, double gap)
{
    if (next.camera != prev.camera || next.width != prev.width || next.height != prev.height ||
        next.orientation != prev.orientation)
        return true;
    if (next.time != 0 && prev.time != 0 && (double)(next.time - prev.time) > (double)prev.shutter + gap)
        return true;
    // The camera starts its exposure sequence again.
    return first.exposure > 0 && SameValue(next.exposure, first.exposure);
}

} // namespace

bool ReadBatchFrame(const std::string& path, BatchFrame& out, std::string& reason)
{
    out = BatchFrame();
    out.path = path;
    InputGate gate(path);
    if (!gate.Ok()) {
        reason = (const char*)gate.Reason().utf8_str();
        return false;
    }
    if (gate.Kind() == HeaderKind::Unknown) {
        RawDecodeCall call;
        call.mode = RawDecodeMode::Identify;
        call.path = gate.DecoderPath();
        if (!DecodeRaw(call) || !CheckPictureSize(call.width, call.height).empty()) {
            reason = "not a readable picture";
            return false;
        }
        out.width = call.width;
        out.height = call.height;
        out.shutter = call.shutter;
        out.iso = call.iso;
        out.aperture = call.aperture;
        out.time = call.timestamp;
        out.camera = std::string(call.make) + (call.make[0] && call.model[0] ? " " : "") + call.model;
    } else {
        out.width = gate.Width();
        out.height = gate.Height();
        ShotData shot;
        if (ReadShotData(path, shot)) {
            NormaliseCameraNames(shot.make, shot.model);
            out.shutter = shot.shutter;
            out.iso = shot.iso;
            out.aperture = shot.aperture;
            out.time = shot.timestamp;
            out.camera = shot.make + (!shot.make.empty() && !shot.model.empty() ? " " : "") + shot.model;
            out.orientation = shot.orientation;
        }
    }
    // The image set's exposure from shot data, so brackets compare what a run would weigh.
    out.exposure = out.aperture > 0 ? out.iso * out.shutter / out.aperture : 0.0f;
    return true;
}

std::vector<std::string> ListPictureFiles(const std::vector<std::string>& folders)
{
    std::vector<std::string> files;
    for (const std::string& folder : folders) {
        struct stat st;
        if (stat(folder.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(folder);
            continue;
        }
        DIR* d = opendir(folder.c_str());
        if (!d)
            continue;
        const std::string prefix = folder.empty() || folder.back() == '/' ? folder : folder + "/";
        std::vector<std::string> here;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.' || !HasPictureExtension(name))
                continue;
            if (stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
                here.push_back(prefix + name);
        }
        closedir(d);
        std::sort(here.begin(), here.end());
        files.insert(files.end(), here.begin(), here.end());
    }
    return files;
}

BatchGrouping GroupFrames(std::vector<BatchFrame> frames, const BatchGroupOptions& options)
{
    std::stable_sort(frames.begin(), frames.end(), [](const BatchFrame& a, const BatchFrame& b) {
        if (a.time != b.time)
            return a.time < b.time;
        const std::string na = BaseName(a.path), nb = BaseName(b.path);
        return na != nb ? na < nb : a.path < b.path;
    });
    BatchGrouping g;
    std::vector<BatchFrame> current;
    auto close = [&] {
        if (current.size() >= 2)
            g.brackets.push_back(BatchBracket{std::move(current)});
        else
            g.singles.insert(g.singles.end(), current.begin(), current.end());
        current.clear();
    };
    for (BatchFrame& f : frames) {
        const bool cut = options.bracketSize > 0
                             ? (int)current.size() == options.bracketSize
                             : !current.empty() && StartsNewBracket(current.front(), current.back(), f, options.gap);
        if (cut)
            close();
        current.push_back(std::move(f));
    }
    close();
    return g;
}

BatchGrouping GroupFolders(const std::vector<std::string>& folders, const BatchGroupOptions& options)
{
    std::vector<BatchFrame> frames;
    std::vector<BatchUnreadable> unreadable;
    for (const std::string& path : ListPictureFiles(folders)) {
        BatchFrame f;
        std::string reason;
        if (ReadBatchFrame(path, f, reason))
            frames.push_back(std::move(f));
        else
            unreadable.push_back({path, reason});
    }
    BatchGrouping g = GroupFrames(std::move(frames), options);
    g.unreadable = std::move(unreadable);
    return g;
}

std::string ShutterText(float s)
{
    char buf[32];
    if (s <= 0)
        return "?";
    if (s < 0.3f)
        std::snprintf(buf, sizeof buf, "1/%.0f", 1.0 / s);
    else
        std::snprintf(buf, sizeof buf, "%.3g", (double)s);
    return buf;
}
