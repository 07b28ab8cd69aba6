#include "imagestore/ImageItem.h"

#include "imagestore/ImageOutput.h"
#include "imagestore/TempFile.h"

#include "core/FourLanes.h"
#include "core/Luma.h"
#include "core/ParallelLoop.h"
#include "core/Plane.h"

#include <wx/debug.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace {
ParamsLoader g_paramsLoader = nullptr;

struct ExposurePoint {
    int b;
    float e;
};
const ExposurePoint kExposureTable[16] = {
    {0, 0.00001f}, {25, 0.012f}, {50, 0.02f},  {66, 0.033f},  {88, 0.05f}, {116, 0.077f},
    {154, 0.125f}, {201, 0.2f},  {257, 0.3f},  {324, 0.5f},   {399, 0.8f}, {475, 1.3f},
    {549, 2.0f},   {618, 3.2f},  {673, 5.0f},  {756, 11.0f}};
} // namespace

void SetParamsLoader(ParamsLoader loader) { g_paramsLoader = loader; }

float ExposureFromBrightness(int b)
{
    if (b < 0)
        b = 0;
    if (b > 756)
        b = 756;
    for (int i = 0; i + 1 < 16; ++i) {
        const ExposurePoint& p0 = kExposureTable[i];
        const ExposurePoint& p1 = kExposureTable[i + 1];
        if (b >= p0.b && b <= p1.b) {
            float s = (p1.e - p0.e) / (float)(p1.b - p0.b);
            return p0.e - (float)p0.b * s + (float)b * s;
        }
    }
    return kExposureTable[15].e;
}

template <typename T>
std::vector<T> RotateInterleaved(const T* src, int& w, int& h, int channels, int d)
{
    d = ((d % 4) + 4) % 4;
    const int W = w, H = h;
    std::vector<T> out((size_t)W * H * channels);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            int ny, nx, nw;
            switch (d) {
            case 1: ny = W - 1 - x; nx = y; nw = H; break;
            case 2: ny = H - 1 - y; nx = W - 1 - x; nw = W; break;
            case 3: ny = x; nx = H - 1 - y; nw = H; break;
            default: ny = y; nx = x; nw = W; break;
            }
            const T* s = src + ((size_t)y * W + x) * channels;
            T* o = out.data() + ((size_t)ny * nw + nx) * channels;
            for (int c = 0; c < channels; ++c)
                o[c] = s[c];
        }
    }
    if (d == 1 || d == 3)
        std::swap(w, h);
    return out;
}
template std::vector<unsigned char> RotateInterleaved(const unsigned char*, int&, int&, int, int);
template std::vector<uint16_t> RotateInterleaved(const uint16_t*, int&, int&, int, int);
template std::vector<float> RotateInterleaved(const float*, int&, int&, int, int);

CImageItem::CImageItem() = default;

void CImageItem::ComputeHistogram()
{
    std::memset(histogram, 0, sizeof histogram);
    const int n = image.IsOk() ? image.GetWidth() * image.GetHeight() : 0;
    const unsigned char* px = n ? image.GetData() : nullptr;
    // Per-row float sums added into doubles: a single running float stops growing at 2^24 and
    // would give a far too dark mean for any picture over a few megapixels. The rows are spread
    // over the workers; the row sums are kept and added in row order afterwards, and the bin
    // counts are integers, so the result does not depend on the worker count.
    double sumR = 0, sumG = 0, sumB = 0;
    const int w = n ? image.GetWidth() : 0, h = n ? image.GetHeight() : 0;
    std::vector<float> rowSums(3 * (size_t)h);
    // A row's float sums of 8-bit values stay below 2^24 up to 65 793 pixels, so every partial
    // sum is exact and integer sums give the same floats; wider rows add in float as ever.
    const bool exactRows = w <= 65536;
    ParallelRows(h, [&](int begin, int end) {
        // Two sets of counts, for even and odd pixels: a run of pixels in one bin (a black sky)
        // would otherwise make each count wait for the one before it.
        int local[2][kHistogramBins] = {};
        for (int y = begin; y < end; ++y) {
            const unsigned char* row = px + (size_t)y * w * 3;
            int x = 0;
            int64_t r = 0, g = 0, b = 0; // the row's channel sums, exact
            // Four pixels' bins at a time, each lane with LumaBin's steps (the same bits).
            const Four kr = FourOf(kLumaBinR), kg = FourOf(kLumaBinG), kb = FourOf(kLumaBinB);
            const FourInts top = FourOf(765);
            for (const unsigned char* p = row; x + 4 <= w; x += 4, p += 12) {
                FourInts ri, gi, bi;
                LoadRgbFour(p, ri, gi, bi);
                Four v = kr * __builtin_convertvector(ri, Four);
                v += kg * __builtin_convertvector(gi, Four);
                v += kb * __builtin_convertvector(bi, Four);
                FourInts bin = __builtin_convertvector(v, FourInts); // never negative here
                bin = bin > top ? top : bin;
                ++local[0][bin[0]];
                ++local[1][bin[1]];
                ++local[0][bin[2]];
                ++local[1][bin[3]];
                r += ri[0] + ri[1] + ri[2] + ri[3];
                g += gi[0] + gi[1] + gi[2] + gi[3];
                b += bi[0] + bi[1] + bi[2] + bi[3];
            }
            for (; x < w; ++x) {
                const unsigned char* p = row + 3 * x;
                ++local[0][LumaBin(p[0], p[1], p[2])];
                r += p[0];
                g += p[1];
                b += p[2];
            }
            float rowR = (float)r, rowG = (float)g, rowB = (float)b;
            if (!exactRows) {
                rowR = rowG = rowB = 0;
                for (int i = 0; i < w; ++i) {
                    rowR += row[3 * i];
                    rowG += row[3 * i + 1];
                    rowB += row[3 * i + 2];
                }
            }
            rowSums[3 * (size_t)y] = rowR;
            rowSums[3 * (size_t)y + 1] = rowG;
            rowSums[3 * (size_t)y + 2] = rowB;
        }
        wxCriticalSectionLocker lock(LoopLock());
        for (int i = 0; i < kHistogramBins; ++i)
            histogram[i] += local[0][i] + local[1][i];
    }, (int64_t)n * 3);
    for (int y = 0; y < h; ++y) {
        sumR += rowSums[3 * (size_t)y];
        sumG += rowSums[3 * (size_t)y + 1];
        sumB += rowSums[3 * (size_t)y + 2];
    }
    if (n == 0) {
        std::memset(cumulativeHistogram, 0, sizeof cumulativeHistogram);
        meanR = meanG = meanB = 0;
        return;
    }
    float s = 0;
    for (int i = 0; i < kHistogramBins; ++i) {
        s = s + 766.0f * (float)histogram[i] / (float)n;
        cumulativeHistogram[i] = (int)s;
    }
    meanR = (float)(sumR / n);
    meanG = (float)(sumG / n);
    meanB = (float)(sumB / n);
}

void CImageItem::Rotate(int k)
{
    const int r = (rotation + k) & 3;
    const int d = r - rotation;
    if (d != 0 && image.IsOk() && image.GetWidth() > 0) {
        int w = image.GetWidth(), h = image.GetHeight();
        std::vector<unsigned char> px = RotateInterleaved(image.GetData(), w, h, 3, d);
        wxImage turned(w, h, false);
        std::memcpy(turned.GetData(), px.data(), px.size());
        if (hasPlane) {
            // A store that fails leaves the item as it was, picture and plane: never one turned
            // without the other.
            TempFileStore& store = TempStore();
            int pw = width, ph = height;
            // Only a plane of the item's size is turned: the store copies what it recorded.
            Plane16 plane(pw, ph, 3);
            if (store.ReadPlane(plane, planeFile)) {
                std::vector<uint16_t> t = RotateInterleaved(plane.data(), pw, ph, 3, d);
                if (!store.ReplaceRGB16(t.data(), (int64_t)pw * ph, planeFile))
                    return;
            }
        }
        if (d == 1 || d == -1 || d == 3 || d == -3)
            std::swap(width, height);
        image = turned;
    }
    rotation = r;
}

CImageArray::CImageArray()
{
    if (g_paramsLoader)
        g_paramsLoader(*this);
}

CImageArray::~CImageArray() = default;

void CImageArray::RemoveAt(size_t index)
{
    wxCHECK_RET(index < items.size(), "bad index in CImageArray::RemoveAt()");
    items.erase(items.begin() + index);
}

int CImageArray::AddImage(const wxString& path, wxImage* outPicture, wxString* why, const ProgressSink* progress)
{
    auto item = std::make_unique<CImageItem>();
    if (!item->LoadImage(path, true, progress)) {
        if (why)
            *why = item->loadError;
        return -1;
    }
    return AddLoadedItem(std::move(item), outPicture);
}

int CImageArray::AddLoadedItem(std::unique_ptr<CImageItem> owned, wxImage* outPicture, bool histogramMade)
{
    CImageItem* item = owned.get();
    items.push_back(std::move(owned));
    countAtChange = (int)items.size();
    shownIndex = countAtChange - 1;
    if (!histogramMade)
        item->ComputeHistogram();
    item->brightnessExposure = ExposureFromBrightness((int)(item->meanR + item->meanG + item->meanB));
    item->exifExposure = item->aperture > 0 ? item->iso * item->shutter / item->aperture : 0.0f;
    if (outPicture)
        *outPicture = item->image;
    modified = true;
    hdrValid = false;
    return shownIndex;
}

void CImageArray::RemoveImage(int index)
{
    if (index < 0 || (size_t)index >= items.size()) {
        RemoveAt((size_t)index);
        return;
    }
    CImageItem& it = *items[index];
    if (it.hasPlane) {
        TempStore().Release(it.planeFile);
        it.planeFile = -1;
        it.hasPlane = false;
    }
    it.image.Destroy();
    RemoveAt(index);
    countAtChange = (int)items.size();
    modified = true;
    hdrValid = false;
}

int CImageArray::CountChecked() const
{
    int n = 0;
    for (const auto& it : items)
        n += it->checked > 0;
    return n;
}

bool CImageArray::AllCheckedSameSize() const
{
    return FirstCheckedSizeMismatch() < 0;
}

int CImageArray::FirstCheckedSizeMismatch() const
{
    int first = NextChecked(0, -1);
    if (first < 0)
        return -1;
    const CImageItem& f = *items[first];
    for (int i = NextChecked(0, first); i >= 0; i = NextChecked(0, i))
        if (items[i]->width != f.width || items[i]->height != f.height)
            return i;
    return -1;
}

int CImageArray::NextChecked(int end, int afterIndex) const
{
    int stop = end == 0 ? (int)items.size() : std::min(end, (int)items.size());
    for (int i = std::max(afterIndex + 1, 0); i < stop; ++i)
        if (items[i]->checked > 0)
            return i;
    return -1;
}

void CImageArray::ChooseExposures()
{
    bool useBrightness = false;
    for (const auto& it : items)
        if (std::fabs(it->exifExposure) < 1e-7f)
            useBrightness = true;
    for (const auto& it : items)
        it->exposure = useBrightness ? it->brightnessExposure : it->exifExposure;
}

void CImageArray::Clear()
{
    for (int i = (int)items.size() - 1; i >= 0; --i) {
        RemoveImage(i);
        if (listener)
            listener->OnItemRemoved(i);
    }
    result.Destroy();
    if (listener)
        listener->OnCleared();
    shownIndex = 0;
    std::memset(resultHistogram, 0, sizeof resultHistogram);
    hasResult = flagA = aligned = hdrValid = modified = false;
    for (int* id : {&hdrFile, &savedResultFile, &savedHistogramFile, &deepResultFile, &savedDeepFile}) {
        if (*id > 0)
            TempStore().Release(*id);
        *id = -1;
    }
}

void CImageArray::SwapContents(CImageArray& o)
{
    using std::swap;
    swap(items, o.items);
    swap(countAtChange, o.countAtChange);
    swap(shownIndex, o.shownIndex);
    swap(resultHistogram, o.resultHistogram);
    swap(hdrParams, o.hdrParams);
    swap(sumParams, o.sumParams);
    swap(result, o.result);
    swap(resultSuffix, o.resultSuffix);
    swap(resultOperator, o.resultOperator);
    swap(hasResult, o.hasResult);
    swap(flagA, o.flagA);
    swap(aligned, o.aligned);
    swap(hdrValid, o.hdrValid);
    swap(hdrFile, o.hdrFile);
    swap(savedResultFile, o.savedResultFile);
    swap(savedHistogramFile, o.savedHistogramFile);
    swap(deepResultFile, o.deepResultFile);
    swap(savedDeepFile, o.savedDeepFile);
    swap(hdrLogSmallest, o.hdrLogSmallest);
    swap(hdrLogLargest, o.hdrLogLargest);
    swap(modified, o.modified);
}

void CImageArray::SetSumParams(const SumParams& p)
{
    if (!(p == sumParams))
        modified = true;
    sumParams = p;
}

void CImageArray::SetHdrParams(const HdrParams& p)
{
    if (!(p == hdrParams))
        modified = true;
    hdrParams = p;
}

void CImageArray::ParkResultImage()
{
    if (!result.IsOk())
        return;
    TempStore().WritePicture(result, savedResultFile);
    TempStore().WriteHistogram(resultHistogram, savedHistogramFile);
    // The deep result goes with the picture it belongs to; the panel's runs make their own.
    if (savedDeepFile > 0)
        TempStore().Release(savedDeepFile);
    savedDeepFile = deepResultFile;
    deepResultFile = -1;
}

void CImageArray::RestoreResultImage()
{
    if (savedResultFile <= 0)
        return;
    TempStore().ReadPicture(result, savedResultFile);
    TempStore().ReadHistogram(resultHistogram, savedHistogramFile);
    ReleaseDeepResult();
    deepResultFile = savedDeepFile;
    savedDeepFile = -1;
}

bool CImageArray::SetDeepResult(PlaneView<const uint16_t> rgb16)
{
    if (TempStore().WriteRGB16(rgb16.data(), rgb16.pixels(), deepResultFile))
        return true;
    deepResultFile = -1;
    return false;
}

void CImageArray::ReleaseDeepResult()
{
    if (deepResultFile > 0)
        TempStore().Release(deepResultFile);
    deepResultFile = -1;
}

bool CImageArray::HasDeepResult() const
{
    return deepResultFile > 0 && result.IsOk() &&
           TempStore().Count(deepResultFile) == (int64_t)result.GetWidth() * result.GetHeight();
}

bool CImageArray::ReadDeepResult(Plane16& rgb16) const
{
    if (!HasDeepResult())
        return false;
    rgb16.Reset(result.GetWidth(), result.GetHeight(), 3);
    return TempStore().ReadPlane(rgb16, deepResultFile);
}

bool CImageItem::PlaneFromRawDecoder() const
{
    if (!hasPlane)
        return false;
    const PictureFormat f = PictureFormatOf(path);
    return f != PictureFormat::Tiff && f != PictureFormat::Png;
}

void DropPicturePages(const wxImage& picture)
{
    if (!picture.IsOk())
        return;
    const size_t pixels = (size_t)picture.GetWidth() * picture.GetHeight();
    DropPages(picture.GetData(), 3 * pixels);
    if (picture.HasAlpha())
        DropPages(picture.GetAlpha(), pixels);
}

void ReleasePicturesAside(CImageArray& set, bool dropPages, bool keepMappings)
{
    // A result may be written over the pixels of an input it has used up, seen through a
    // picture that does not own them: that input's pixels stay.
    const unsigned char* shown = set.result.IsOk() ? set.result.GetData() : nullptr;
    std::vector<wxImage> alone;
    for (size_t i = 0; i < set.GetCount(); ++i) {
        wxImage& picture = set[i].image;
        if (!picture.IsOk())
            continue;
        const unsigned char* px = picture.GetData();
        const size_t bytes = 3 * (size_t)picture.GetWidth() * picture.GetHeight();
        if (shown && px && std::less_equal<>()(px, shown) && std::less<>()(shown, px + bytes))
            continue;
        // The toolkit counts its references without atomics: only pixels held by this item
        // alone may go to another thread.
        const wxObjectRefData* pixels = picture.GetRefData();
        if (pixels && pixels->GetRefCount() == 1)
            alone.push_back(picture);
        picture.Destroy();
    }
    if (!alone.empty())
        ReleaseAside([pictures = std::move(alone), dropPages, keepMappings]() mutable {
            if (dropPages)
                for (const wxImage& picture : pictures)
                    DropPicturePages(picture);
            if (dropPages && keepMappings) {
                static std::vector<wxImage> kept; // the release jobs run one after another
                kept.insert(kept.end(), pictures.begin(), pictures.end());
            }
            pictures.clear();
        });
}
