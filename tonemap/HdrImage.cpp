#include "tonemap/HdrImage.h"

#include "imagestore/TempFile.h"

#include <wx/intl.h>

HdrInput HdrInputFromSet(const CImageArray& set)
{
    HdrInput in;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const CImageItem& it = set[i];
        HdrSourceImage s;
        s.checked = it.checked > 0;
        s.hasPlane = it.hasPlane;
        s.developedRaw = it.PlaneFromRawDecoder();
        s.rgb8 = it.image.IsOk() ? it.image.GetData() : nullptr;
        s.exposure = it.exposure;
        s.meanR = it.meanR;
        s.meanG = it.meanG;
        s.meanB = it.meanB;
        if (s.checked) {
            in.width = it.width;
            in.height = it.height;
        }
        in.images.push_back(s);
    }
    // An 8-bit picture that does not cover the working size cannot be read safely.
    for (size_t i = 0; i < set.GetCount(); ++i) {
        const CImageItem& it = set[i];
        HdrSourceImage& s = in.images[i];
        if (!s.hasPlane && s.rgb8 && (it.image.GetWidth() != in.width || it.image.GetHeight() != in.height))
            s.rgb8 = nullptr;
    }
    const CImageArray* owner = &set;
    const int64_t pixels = (int64_t)in.width * in.height;
    in.loadPlane = [owner, pixels](int index, uint16_t* plane) {
        const CImageItem& it = (*owner)[index];
        // The store copies as many elements as it recorded: only a plane of our size may land here.
        if (TempStore().Count(it.planeFile) != pixels)
            return false;
        return TempStore().ReadRGB16(plane, it.planeFile);
    };
    return in;
}

bool CreateHdrImage(CImageArray& set, float* hdrBuffer, bool reduceGhosts, float ghostLevel, ProgressSink& progress,
                   HdrLogRange* range, bool cache, ResponseKind response)
{
    TempFileStore& store = TempStore();
    if (set.hdrValid) {
        const int first = set.NextChecked(0, -1);
        const int64_t pixels = first >= 0 ? (int64_t)set[first].width * set[first].height : -1;
        if (store.Count(set.hdrFile) == pixels && store.ReadRGBFloat(hdrBuffer, set.hdrFile))
            return true;
        set.hdrValid = false;
    }
    // The buffer is sized from the checked pictures; pictures of different sizes (which the
    // commands refuse) would not fit it.
    if (set.CountChecked() == 0 || !set.AllCheckedSameSize())
        return false;
    set.ChooseExposures();
    progress.SetStepLabel(wxGetTranslation("Creating HDR image"));
    const HdrInput in = HdrInputFromSet(set);
    HdrLogRange fresh;
    if (!BuildHdrImage(in, hdrBuffer, reduceGhosts, ghostLevel, progress, &fresh, response))
        return false;
    if (range)
        *range = fresh;
    // The cached image is normalised to this range; saving it as radiance needs it back.
    set.hdrLogSmallest = fresh.smallest;
    set.hdrLogLargest = fresh.largest;
    if (!cache)
        return true;
    set.hdrValid = store.WriteRGBFloat(hdrBuffer, (int64_t)in.width * in.height, set.hdrFile);
    return true;
}

void CollectResponseSamples(const CImageArray& set, std::vector<ResponseSample>& samples)
{
    CollectResponseSamples(HdrInputFromSet(set), samples);
}

ResponseTable ResponseOfSet(CImageArray& set, ResponseKind kind)
{
    if (set.CountChecked() == 0 || !set.AllCheckedSameSize())
        return {};
    set.ChooseExposures();
    return ResponseInUse(HdrInputFromSet(set), kind);
}
