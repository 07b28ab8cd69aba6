// HDR creation from the image set, with its cache in the temporary store.
#pragma once

#include "core/HdrCreation.h"
#include "imagestore/ImageItem.h"

// Describes the set's exposures for the core (pixel data is borrowed from the items; RAW planes
// are read from the temporary store when the core asks for them).
HdrInput HdrInputFromSet(const CImageArray& set);

// Fills hdrBuffer (3 floats per pixel of the checked images' size) with the normalised log
// radiance: read back from slot hdrFile while hdrValid is set, otherwise created and cached.
// True when the buffer holds the image; false when no image is checked, the checked images
// differ in size (buffer untouched) or the merge was refused.
// `range` receives the log range of a fresh merge (it is left alone on a cache hit). With
// `cache` false a fresh merge is not written to the store (a one-off run that keeps the buffer).
// The cache does not record `response`: whoever changes the choice clears hdrValid.
bool CreateHdrImage(CImageArray& set, float* hdrBuffer, bool reduceGhosts, float ghostLevel, ProgressSink& progress,
                   HdrLogRange* range = nullptr, bool cache = true, ResponseKind response = ResponseKind::Fitted);

// The response a creation from the set's checked images would use (chooses the exposures as
// the creation does); empty when none is checked or their sizes differ.
ResponseTable ResponseOfSet(CImageArray& set, ResponseKind kind);

// The sampling walk over the set's checked images.
void CollectResponseSamples(const CImageArray& set, std::vector<ResponseSample>& samples);
