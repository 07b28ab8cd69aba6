// A private temporary store for one test: TEMP points at a fresh folder, the store is installed
// as the process's store and removed again afterwards.
#pragma once

#include "core/ThLoop.h"
#include "imagestore/TempFile.h"
#include "support/TestFolder.h"

#include <gtest/gtest.h>
#include <wx/image.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

// The store and its folder, for fixtures that have a base class of their own.
class PrivateTempStore {
protected:
    void InstallTempStore(const std::string& prefix)
    {
        base = FreshTestFolder(prefix);
        setenv("TEMP", base.c_str(), 1);
        store = std::make_unique<TempFileStore>();
        store->CreateTempDir(true);
        SetTempStore(store.get());
    }
    void RemoveTempStore()
    {
        SetTempStore(nullptr);
        store.reset();
        std::filesystem::remove_all(base);
        unsetenv("TEMP");
    }
    std::filesystem::path base;
    std::unique_ptr<TempFileStore> store;
};

class TempStoreTest : public ::testing::Test, protected PrivateTempStore {
protected:
    void SetUp() override
    {
        static bool handlers = [] { wxInitAllImageHandlers(); return true; }();
        (void)handlers;
        static wxCriticalSection lock;
        SetLoopContext(AvailableProcessors(), &lock);
        InstallTempStore("brixel-test");
    }
    void TearDown() override { RemoveTempStore(); }
};
