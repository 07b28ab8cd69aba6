// Whether kernels may take their AVX2 paths. The build targets the plain x86-64 instruction set;
// a few hot kernels carry a second form for processors with AVX2 that gives the same bits as the
// plain one, lanes side by side, and pick it here at run time.
#pragma once

// True when the processor has AVX2 and nothing turned the lanes off.
bool Avx2Lanes();

// Turns every AVX2 path off (false) or lets them run again where the processor has them (true);
// for tests and benchmarks that compare the two forms.
void AllowVectorLanes(bool allow);
