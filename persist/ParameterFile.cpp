#include "persist/ParameterFile.h"

#include "persist/ParamBlocks.h"
#include "persist/Settings.h"

#include <wx/log.h>

void WriteParameters(const HdrParams& hdr, const SumParams& sum, ByteWriter& w)
{
    w.Int32(kParameterMagic);
    w.Reserved(30);
    WriteHdrBlock(w, hdr);
    WriteSumBlock(w, sum);
}

bool ReadParameters(ByteSource& src, HdrParams& hdr, SumParams& sum)
{
    ByteReader r(src);
    if (r.Int32() != kParameterMagic || !r.Ok())
        return false;
    HdrParams h = hdr;
    SumParams s = sum;
    r.SkipReserved(30);
    ReadHdrBlock(r, h);
    ReadSumBlock(r, s);
    if (!r.Ok())
        return false;
    hdr = h;
    sum = s;
    return true;
}

bool ReadParameterFile(const wxString& path, HdrParams& hdr, SumParams& sum)
{
    FileSource src(path);
    if (!src.IsOpen()) {
        wxLogError("can't open file '%s'", path);
        return false;
    }
    return ReadParameters(src, hdr, sum);
}

bool WriteParameterFile(const HdrParams& hdr, const SumParams& sum, const wxString& path,
                        wxString* reason)
{
    ByteWriter w;
    WriteParameters(hdr, sum, w);
    return ReplaceFileContents(path, w.Bytes(), reason);
}

bool SaveParameters(CImageArray& set, const wxString& path, wxString* reason)
{
    const bool ok = WriteParameterFile(set.hdrParams, set.sumParams, path, reason);
    SaveSettings(set);
    return ok;
}

bool LoadParameters(CImageArray& set, const wxString& path)
{
    return ReadParameterFile(path, set.hdrParams, set.sumParams);
}
