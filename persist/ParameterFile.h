// Parameter files (.prm): both operator records without any photograph, to carry a look from
// one set to another.
#pragma once

#include "imagestore/ImageItem.h"
#include "persist/ByteStream.h"

#include <wx/string.h>

constexpr int32_t kParameterMagic = 902215;
constexpr size_t kParameterFileBytes = 2188;

void WriteParameters(const HdrParams& hdr, const SumParams& sum, ByteWriter& w);
// False, with both records untouched, for anything but a complete parameter file.
bool ReadParameters(ByteSource& src, HdrParams& hdr, SumParams& sum);
bool ReadParameterFile(const wxString& path, HdrParams& hdr, SumParams& sum);

bool WriteParameterFile(const HdrParams& hdr, const SumParams& sum, const wxString& path,
                        wxString* reason = nullptr);
// Writes safely (a failed write leaves the old file); the parameters also become the stored
// defaults. False with the reason in *reason on failure.
bool SaveParameters(CImageArray& set, const wxString& path, wxString* reason = nullptr);
// Replaces both records of the set, all 25 image weights included; the caller marks the set
// modified. False, with no change, when the file is not a parameter file.
bool LoadParameters(CImageArray& set, const wxString& path);
