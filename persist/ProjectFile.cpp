#include "persist/ProjectFile.h"

#include "core/FileNames.h"
#include "imagestore/Alignment.h"
#include "imagestore/TempFile.h"
#include "persist/ParamBlocks.h"
#include "persist/Settings.h"

#include <wx/intl.h>
#include <wx/log.h>

#include <algorithm>

namespace {
// Fixed bytes of an image record besides its three texts, and the least a record can take.
constexpr uint64_t kRecordFixedBytes = 6788;
constexpr uint64_t kRecordMinBytes = kRecordFixedBytes + 3 * 4;

AlignmentReapplier g_reapplier = nullptr;

// The one place where loading hands an item to the alignment code. The warp reads the item's
// 16-bit plane when it has one and rebuilds the picture from it.
void ReapplyStoredAlignment(CImageItem& item)
{
    if (g_reapplier)
        g_reapplier(item);
    else
        WarpItem(item);
}

void WriteItem(ByteWriter& w, const CImageItem& it)
{
    w.Path(it.path);
    w.Path(it.fileName);
    w.Text(it.note);
    w.Int32(it.width);
    w.Int32(it.height);
    w.Int32(it.reserved1);
    for (int v : it.histogram)
        w.Int32(v);
    for (int v : it.cumulativeHistogram)
        w.Int32(v);
    w.Int32(it.histLow);
    w.Int32(it.histHigh);
    w.Float32(it.meanR);
    w.Float32(it.meanG);
    w.Float32(it.meanB);
    for (float v : it.reserved3)
        w.Float32(v);
    w.Float32(it.brightnessExposure);
    w.Float32(it.exposure);
    w.Float32(it.exifExposure);
    w.Float32(it.shutter);
    w.Float32(it.aperture);
    w.Float32(it.focalLength);
    w.Float32(it.iso);
    w.Int32(it.checked);
    for (float v : it.alignData)
        w.Float32(v);
    w.Int32(it.transformType);
    w.Int32(it.alignedRotation);
    w.Int32(it.hasPlane ? 1 : 0);
    w.Int32(it.rotation);
    w.Reserved(20);
}

// A quarter-turn count or a transform model outside its range fails the reader.
int ReadInRange(ByteReader& r, int lo, int hi)
{
    const int v = r.Int32();
    if (v < lo || v > hi)
        r.Fail();
    return v;
}

void ReadItem(ByteReader& r, CImageItem& it)
{
    const std::string path = r.TextBytes(), name = r.TextBytes();
    const bool native = IsNativeName(path);
    it.path = native ? PathFromNative(path) : DecodeText(path);
    it.fileName = native ? PathFromNative(name) : DecodeText(name);
    it.note = r.Text();
    it.width = ReadInRange(r, 0, INT32_MAX);
    it.height = ReadInRange(r, 0, INT32_MAX);
    it.reserved1 = r.Int32();
    for (int& v : it.histogram)
        v = r.Int32();
    for (int& v : it.cumulativeHistogram)
        v = r.Int32();
    it.histLow = r.Int32();
    it.histHigh = r.Int32();
    it.meanR = r.FiniteFloat32();
    it.meanG = r.FiniteFloat32();
    it.meanB = r.FiniteFloat32();
    for (float& v : it.reserved3)
        v = r.Float32();
    it.brightnessExposure = r.FiniteFloat32();
    it.exposure = r.FiniteFloat32();
    it.exifExposure = r.FiniteFloat32();
    it.shutter = r.FiniteFloat32();
    it.aperture = r.FiniteFloat32();
    it.focalLength = r.FiniteFloat32();
    it.iso = r.FiniteFloat32();
    it.checked = r.Int32();
    for (float& v : it.alignData)
        v = r.FiniteFloat32();
    it.transformType = ReadInRange(r, 0, 3);
    it.alignedRotation = ReadInRange(r, 0, 3);
    it.hasPlane = r.Int32() != 0;
    it.rotation = ReadInRange(r, 0, 3);
    r.SkipReserved(20);
}

// What decoding the photograph again must not overwrite: the values computed when it was first
// added and the user's choices.
void KeepStoredValues(CImageItem& it, const CImageItem& stored)
{
    std::copy(std::begin(stored.histogram), std::end(stored.histogram), it.histogram);
    std::copy(std::begin(stored.cumulativeHistogram), std::end(stored.cumulativeHistogram),
              it.cumulativeHistogram);
    std::copy(std::begin(stored.reserved3), std::end(stored.reserved3), it.reserved3);
    std::copy(std::begin(stored.alignData), std::end(stored.alignData), it.alignData);
    it.note = stored.note;
    it.reserved1 = stored.reserved1;
    it.histLow = stored.histLow;
    it.histHigh = stored.histHigh;
    it.meanR = stored.meanR;
    it.meanG = stored.meanG;
    it.meanB = stored.meanB;
    it.brightnessExposure = stored.brightnessExposure;
    it.exposure = stored.exposure;
    it.exifExposure = stored.exifExposure;
    it.checked = stored.checked;
    it.transformType = stored.transformType;
    it.alignedRotation = stored.alignedRotation;
    it.rotation = 0;
}
} // namespace

void SetAlignmentReapplier(AlignmentReapplier f) { g_reapplier = f; }

void WriteProject(const CImageArray& set, ByteWriter& w)
{
    w.Int32(kProjectMagic);
    w.Int32(set.shownIndex);
    w.Reserved(30);
    WriteHdrBlock(w, set.hdrParams);
    WriteSumBlock(w, set.sumParams);
    w.Reserved(30);
    w.Int32(set.aligned ? 1 : 0);
    w.Int32(set.flagA ? 1 : 0);
    w.Int32((int32_t)set.GetCount());
    w.Reserved(10);
    for (size_t i = 0; i < set.GetCount(); ++i)
        WriteItem(w, set[i]);
    w.Reserved(30);
}

bool ReadProject(ByteSource& src, ProjectContents& out)
{
    ByteReader r(src);
    if (r.Int32() != kProjectMagic || !r.Ok())
        return false;
    ProjectContents c;
    c.shownIndex = r.Int32();
    r.SkipReserved(30);
    ReadHdrBlock(r, c.hdrParams);
    ReadSumBlock(r, c.sumParams);
    r.SkipReserved(30);
    c.aligned = r.Int32() != 0;
    c.flagA = r.Int32() != 0;
    const int32_t n = r.Int32();
    r.SkipReserved(10);
    if (!r.Ok() || n < 0 || (uint64_t)n > r.Remaining() / kRecordMinBytes)
        return false;
    c.items.reserve((size_t)n);
    for (int32_t i = 0; i < n && r.Ok(); ++i) {
        auto item = std::make_unique<CImageItem>();
        ReadItem(r, *item);
        c.items.push_back(std::move(item));
    }
    r.SkipReserved(30);
    if (!r.Ok())
        return false;
    out = std::move(c);
    return true;
}

bool WriteProjectFile(const CImageArray& set, const wxString& path, wxString* reason)
{
    ByteWriter w;
    WriteProject(set, w);
    return ReplaceFileContents(path, w.Bytes(), reason);
}

bool SaveProject(CImageArray& set, const wxString& path, wxString* reason)
{
    const bool ok = WriteProjectFile(set, path, reason);
    if (ok)
        set.modified = false;
    SaveSettings(set);
    return ok;
}

bool LoadProject(CImageArray& set, const wxString& path, ProgressSink& progress,
                 const std::function<void(int)>& itemAdded)
{
    ProjectContents c;
    {
        FileSource src(path);
        if (!src.IsOpen()) {
            wxLogError("can't open file '%s'", path);
            return false;
        }
        if (!ReadProject(src, c))
            return false;
    }
    progress.StartProgress();
    progress.SetStepLabel(wxString::Format(wxGetTranslation("Opening %s"), path.AfterLast('/')));
    // The header, every picture, and every picture aligned again.
    int steps = 1 + (int)c.items.size();
    for (const auto& item : c.items)
        steps += c.aligned && item->transformType > 0;
    progress.ExpectSteps(steps);
    // The caller's own set for the project, so a cancel only has to let go of what came in.
    auto cancelled = [&] {
        if (!progress.Cancelled())
            return false;
        set.Clear();
        progress.EndProgress();
        return true;
    };
    set.shownIndex = c.shownIndex;
    set.hdrParams = c.hdrParams;
    set.sumParams = c.sumParams;
    set.aligned = c.aligned;
    set.flagA = c.flagA;
    set.countAtChange = (int)c.items.size();
    progress.StepProgress();

    for (size_t i = 0; i < c.items.size(); ++i) {
        if (cancelled())
            return false;
        CImageItem* it = &set.Add(std::move(c.items[i]));
        const int r = it->rotation;
        const int a = it->alignedRotation;
        const CImageItem stored = *it;
        // The freshly decoded file decides whether there is a 16-bit plane, not the record.
        it->hasPlane = false;
        it->planeFile = -1;
        it->rotation = 0;
        if (it->LoadImage(it->path, true, &progress)) {
            KeepStoredValues(*it, stored);
        } else {
            // A moved photograph: the item keeps the stored values and holds no pixels.
            if (it->hasPlane && it->planeFile > 0)
                TempStore().Release(it->planeFile);
            *it = stored;
            it->image = wxImage();
            it->hasPlane = false;
            it->planeFile = -1;
            it->rotation = 0;
        }
        progress.StepProgress();
        if (a > 0)
            it->Rotate(a);
        if (set.aligned && it->transformType > 0) {
            if (it->image.IsOk())
                ReapplyStoredAlignment(*it);
            progress.StepProgress();
        }
        if (r != a)
            it->Rotate(r - a);
        if (itemAdded)
            itemAdded((int)i);
    }
    if (cancelled())
        return false;
    set.shownIndex = 0;
    set.modified = false;
    progress.EndProgress();
    return true;
}
