// Project files (.bxl): the whole image set without its pixels. Loading decodes every
// photograph again from its stored path.
#pragma once

#include "core/Progress.h"
#include "imagestore/ImageItem.h"
#include "persist/ByteStream.h"

#include <wx/string.h>

#include <functional>
#include <memory>
#include <vector>

constexpr int32_t kProjectMagic = 902211;

// Everything a project file holds, read and checked before the image set is touched.
struct ProjectContents {
    int shownIndex = 0;
    HdrParams hdrParams;
    SumParams sumParams;
    bool aligned = false;
    bool flagA = false;
    std::vector<std::unique_ptr<CImageItem>> items; // values from the file, no pixels
};

void WriteProject(const CImageArray& set, ByteWriter& w);
// False for anything that is not a complete, sane project file: wrong magic, a count or a text
// length beyond the data, a file that ends early, a value no writer of ours produces.
bool ReadProject(ByteSource& src, ProjectContents& out);

// Writes the file safely (a failed write leaves the old file); false with the reason in *reason.
bool WriteProjectFile(const CImageArray& set, const wxString& path, wxString* reason = nullptr);
// The save of the program: WriteProjectFile, then on success clears `modified`;
// on failure leaves it set and puts the reason into *reason. The parameters become the stored
// defaults either way.
bool SaveProject(CImageArray& set, const wxString& path, wxString* reason = nullptr);

// Fills a just-cleared set from the file. Returns false, leaving the set as it was, when the
// file is not a readable project, and false with the set emptied again when `progress` was
// cancelled. `itemAdded` is told each item index once it is complete.
bool LoadProject(CImageArray& set, const wxString& path, ProgressSink& progress,
                 const std::function<void(int index)>& itemAdded = {});

// Re-applies an item's stored alignment transform to its pixels (called only for an item that
// holds pixels and has a transform, while it is turned to its aligned orientation). The
// alignment's own warp unless replaced; nullptr restores it.
using AlignmentReapplier = void (*)(CImageItem& item);
void SetAlignmentReapplier(AlignmentReapplier f);
