#include "persist/ParamBlocks.h"

#include "persist/ParamFields.h"

void WriteHdrBlock(ByteWriter& w, const HdrParams& p)
{
    w.Int32((int32_t)p.mode);
    for (const auto& f : kHdrFloatsBeforeGhosts)
        w.Float32(p.*f.member);
    w.Int32(p.reduceGhosts ? 1 : 0);
    for (int i = 0; i < 29; ++i)
        w.Int32(1);
    for (const auto& f : kHdrFloatsAfterGhosts)
        w.Float32(p.*f.member);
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
    for (const auto& f : kSumFloats)
        w.Float32(p.*f.member);
    w.Reserved(30);
}

void ReadHdrBlock(ByteReader& r, HdrParams& out)
{
    HdrParams p = out;
    if (!HdrModeFromStored(r.Int32(), p.mode))
        r.Fail();
    for (const auto& f : kHdrFloatsBeforeGhosts)
        p.*f.member = r.FiniteFloat32();
    p.reduceGhosts = r.Int32() != 0;
    r.SkipInt32(29);
    for (const auto& f : kHdrFloatsAfterGhosts)
        p.*f.member = r.FiniteFloat32();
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
    for (const auto& f : kSumFloats)
        p.*f.member = r.FiniteFloat32();
    r.SkipReserved(30);
    if (r.Ok())
        out = p;
}
