// What every benchmark program needs before it runs: the toolkit's base layer and image
// handlers, a loop context over all processors and a private temporary store.
#pragma once

#include "core/ThLoop.h"
#include "imagestore/ShotData.h"
#include "imagestore/TempFile.h"

#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>

class BenchSetup {
public:
    BenchSetup()
    {
        wxInitAllImageHandlers();
        InitShotDataReader();
        static wxCriticalSection lock;
        SetLoopContext(AvailableProcessors(), &lock);
        store.CreateTempDir(false);
        SetTempStore(&store);
    }
    ~BenchSetup() { SetTempStore(nullptr); }
    BenchSetup(const BenchSetup&) = delete;
    BenchSetup& operator=(const BenchSetup&) = delete;

    int Run(int argc, char** argv)
    {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        return 0;
    }

private:
    wxInitializer init; // first in, last out: the store's clean-up still uses the toolkit

public:
    TempFileStore store;
};
