// The two parameter blocks that the project file and the parameter file share.
#pragma once

#include "imagestore/Params.h"
#include "persist/ByteStream.h"

void WriteHdrBlock(ByteWriter& w, const HdrParams& p);   // 708 bytes
void WriteSumBlock(ByteWriter& w, const SumParams& p);   // 816 bytes, with its reserved tail
// Fill `p` only when the whole block reads and holds sane values (known mode, finite floats);
// otherwise the reader fails and `p` is left untouched.
void ReadHdrBlock(ByteReader& r, HdrParams& p);
void ReadSumBlock(ByteReader& r, SumParams& p);
