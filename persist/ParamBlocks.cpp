#include "persist/ParamBlocks.h"

#include "imagestore/ParamFields.h"

namespace {
template <class Record, size_t N>
void WriteFields(ByteWriter& w, const ParamField<Record> (&fields)[N], const Record& p)
{
    for (const auto& f : fields) {
        if (f.flag)
            w.Int32(p.*f.flag ? 1 : 0);
        else
            w.Float32(p.*f.value);
        for (int i = 0; i < f.onesAfter; ++i)
            w.Int32(1);
    }
}

template <class Record, size_t N>
void ReadFields(ByteReader& r, const ParamField<Record> (&fields)[N], Record& p)
{
    for (const auto& f : fields) {
        if (f.flag)
            p.*f.flag = r.Int32() != 0;
        else
            p.*f.value = r.FiniteFloat32();
        if (f.onesAfter)
            r.SkipInt32(f.onesAfter);
    }
}
} // namespace

void WriteHdrBlock(ByteWriter& w, const HdrParams& p)
{
    w.Int32((int32_t)p.mode);
    WriteFields(w, kHdrFields, p);
    for (int i = 0; i < 26; ++i)
        w.Float32(0.0f);
    for (int i = 0; i < 30; ++i)
        w.Text("          ");
}

void WriteSumBlock(ByteWriter& w, const SumParams& p)
{
    w.Int32((int32_t)p.mode);
    for (int32_t weight : p.imageWeights)
        w.Int32(weight);
    WriteFields(w, kSumFields, p);
    w.Reserved(30);
}

void ReadHdrBlock(ByteReader& r, HdrParams& out)
{
    HdrParams p = out;
    if (!HdrModeFromStored(r.Int32(), p.mode))
        r.Fail();
    ReadFields(r, kHdrFields, p);
    r.SkipFloat32(26);
    for (int i = 0; i < 30; ++i)
        r.SkipText();
    if (r.Ok())
        out = p;
}

void ReadSumBlock(ByteReader& r, SumParams& out)
{
    SumParams p = out;
    if (!SumModeFromStored(r.Int32(), p.mode))
        r.Fail();
    for (int32_t& weight : p.imageWeights)
        weight = r.Int32();
    ReadFields(r, kSumFields, p);
    r.SkipReserved(30);
    if (r.Ok())
        out = p;
}
