// The image set (the document) and its items: one loaded photograph per CImageItem.
#pragma once

#include "core/AlignFeature.h"
#include "core/Luma.h"
#include "core/Plane.h"
#include "core/Progress.h"
#include "imagestore/Params.h"

#include <wx/datetime.h>
#include <wx/image.h>
#include <wx/string.h>

#include <memory>
#include <vector>

constexpr int kHistogramBins = 766;


// Relative exposure from a brightness of 0..765 (sum of the channel means).
float ExposureFromBrightness(int brightness);

// A picture's RGB bytes as a plane of 3 channels.
inline PlaneView<unsigned char> PixelsOf(wxImage& picture)
{
    return {picture.GetData(), picture.GetWidth(), picture.GetHeight(), 3};
}
inline PlaneView<const unsigned char> PixelsOf(const wxImage& picture)
{
    return {picture.GetData(), picture.GetWidth(), picture.GetHeight(), 3};
}

class CImageItem {
public:
    CImageItem();

    // Reads the file; false when it is not a picture we can read (loadError then says why).
    // RAW, 16-bit TIFF and PNG files keep their 16-bit plane in the temporary store (hasPlane,
    // planeFile). A cancel asked of `progress` stops the decode where the decoder lets it (a RAW
    // file between its stages) and fails it. The windows go on painting meanwhile
    // (RunWhileWaiting). A JPEG is decoded in `decodeBands` row bands side by side when that is
    // more than one (a loader that has the workers to spare); the pixels are the same either way.
    bool LoadImage(const wxString& path, bool makeDisplayImage, const ProgressSink* progress = nullptr,
                   int decodeBands = 1);
    void ComputeHistogram();
    // Positive k turns left, negative right; the stored plane turns with the picture.
    void Rotate(int k);
    // Builds `image` from a 16-bit RGB plane (3 channels, the item's size).
    void MakeDisplayImage(PlaneView<const uint16_t> plane);
    // Takes a developed or deep plane: the picture from it (when asked), the plane itself into
    // the temporary store (released here); the item takes its size. Always true.
    bool KeepPlane(Plane16& plane, bool makeDisplayImage);

    wxImage image;
    wxString path;
    wxString fileName;
    wxString note;
    wxString loadError; // why the last LoadImage failed; not stored in projects
    wxString loadWarning; // what was wrong with a file that still loaded; not stored either
    wxString make;
    wxString model;
    wxString owner;
    wxDateTime shotTime;
    int width = 0, height = 0;
    bool aligned = false;
    int reserved1 = 0;
    int histogram[kHistogramBins] = {};
    int cumulativeHistogram[kHistogramBins] = {};
    int histLow = 0, histHigh = 765;
    float meanR = 0, meanG = 0, meanB = 0;
    float reserved3[15] = {};
    float brightnessExposure = 0;
    float exposure = 0;
    float exifExposure = 0;
    int checked = 1;
    float alignData[20] = {};
    int transformType = 0;
    int alignedRotation = 0;
    bool hasPlane = false;
    // The plane came from the RAW decoder (through its own tone curve), not from a 16-bit file.
    bool PlaneFromRawDecoder() const;
    int planeFile = -1;
    int rotation = 0;
    float shutter = 0;
    float aperture = 0;
    float focalLength = 0;
    float iso = 0;
    std::vector<AlignFeature> alignPoints;

private:
    // LoadImage's work, on whichever thread RunWhileWaiting chose.
    bool Decode(const wxString& path, bool makeDisplayImage, const ProgressSink* progress, int decodeBands);
};

// Turns an interleaved buffer of `channels` values per pixel by d quarter turns (1 left,
// 2 half, 3 right; negatives as in Rotate). Returns the new buffer; w and h are updated.
template <typename T>
std::vector<T> RotateInterleaved(const T* src, int& w, int& h, int channels, int d);

// Told by the set when items disappear, so that views can follow without the set knowing them.
class ImageArrayListener {
public:
    virtual ~ImageArrayListener() = default;
    virtual void OnItemRemoved(int index) = 0;
    virtual void OnCleared() = 0;
};

class CImageArray {
public:
    CImageArray();
    ~CImageArray();
    CImageArray(const CImageArray&) = delete;
    CImageArray& operator=(const CImageArray&) = delete;

    // Toolkit pointer-array surface.
    size_t GetCount() const { return items.size(); }
    bool IsEmpty() const { return items.empty(); }
    CImageItem& operator[](size_t i) const { return *items[i]; }
    CImageItem& Item(size_t i) const { return *items[i]; }
    CImageItem& Add(std::unique_ptr<CImageItem> item)
    {
        items.push_back(std::move(item));
        return *items.back();
    }
    void RemoveAt(size_t index);

    // -1 when the file could not be read; *why (when given) then says why. A cancel asked of
    // `progress` may stop the decode (LoadImage).
    int AddImage(const wxString& path, wxImage* outPicture, wxString* why = nullptr,
                 const ProgressSink* progress = nullptr);
    // Takes an item whose LoadImage succeeded (decoded elsewhere, e.g. on another thread) and
    // adds it as AddImage would; returns its index. `histogramMade`: the loader has already
    // called the item's ComputeHistogram (beside the decoding of the other files).
    int AddLoadedItem(std::unique_ptr<CImageItem> item, wxImage* outPicture, bool histogramMade = false);
    void RemoveImage(int index);
    int CountChecked() const;
    bool AllCheckedSameSize() const;
    // The first checked picture whose size differs from the first checked one's; -1 when none.
    int FirstCheckedSizeMismatch() const;
    int NextChecked(int end, int afterIndex) const;
    void ChooseExposures();
    void Clear();
    // Trades everything the set holds (items, flags, parameters, result, store entries) with
    // `other`; the listeners stay where they are. A project is loaded into a set of its own and
    // traded in only once it is complete.
    void SwapContents(CImageArray& other);
    void GetSumParams(SumParams& p) const { p = sumParams; }
    void SetSumParams(const SumParams& p);
    void GetHdrParams(HdrParams& p) const { p = hdrParams; }
    void SetHdrParams(const HdrParams& p);
    void ParkResultImage();
    void RestoreResultImage();
    // The 16-bit result beside `result` (a full-size run makes it): stored under deepResultFile,
    // replacing the one before. False when the store could not take it (none is kept then).
    bool SetDeepResult(PlaneView<const uint16_t> rgb16);
    void ReleaseDeepResult();
    // The 16-bit result of `result`'s size; false when the result has none.
    bool ReadDeepResult(Plane16& rgb16) const;
    bool HasDeepResult() const;

    void SetListener(ImageArrayListener* l) { listener = l; }

    int countAtChange = 0;
    int shownIndex = 0;
    int resultHistogram[kHistogramBins] = {};
    HdrParams hdrParams;
    SumParams sumParams;
    wxImage result;
    wxString resultSuffix;
    wxString resultOperator;
    bool hasResult = false;
    bool flagA = false;
    bool aligned = false;
    bool hdrValid = false;
    int hdrFile = -1;
    int savedResultFile = -1;
    int savedHistogramFile = -1;
    int deepResultFile = -1;  // RGB16 of the result, -1 when none
    int savedDeepFile = -1;   // the parked result's, while a panel works
    float hdrLogSmallest = 0; // log range of the radiance image in hdrFile (its values are
    float hdrLogLargest = 0;  // normalised to it)
    bool modified = false;

private:
    std::vector<std::unique_ptr<CImageItem>> items;
    ImageArrayListener* listener = nullptr;
};

// Hook for loading the stored parameters when the set is constructed; the settings store
// installs it, so that the image store does not depend on it.
using ParamsLoader = void (*)(CImageArray& set);
void SetParamsLoader(ParamsLoader loader);

// Drops the picture of every item of the set; the pixels of those that nothing else holds are
// freed on the plane pool's releasing thread (ReleaseAside), so that a caller that is done with
// them (a command with only its save left) does not wait for their memory to be unmapped.
// With `dropPages`, the job gives their pages back first (DropPicturePages). With
// `keepMappings` as well (for a process whose memory is held past its exit), it only gives the
// pages back and keeps the pictures' mappings: unmapping holds the address space's lock that
// every allocation of the workers meanwhile waits for, dropping pages does not.
void ReleasePicturesAside(CImageArray& set, bool dropPages = false, bool keepMappings = false);
// DropPages over a picture's pixels and alpha, in a release job that holds them alone, just
// before they are freed.
void DropPicturePages(const wxImage& picture);
