// A private temporary store for one test: TEMP points at a fresh folder, the store is installed
// as the process's store and removed again afterwards.
#pragma once

#include "core/ThLoop.h"
#include "imagestore/TempFile.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <wx/image.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

class TempStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool handlers = [] { wxInitAllImageHandlers(); return true; }();
        (void)handlers;
        static wxCriticalSection lock;
        SetLoopContext(AvailableProcessors(), &lock);
        base = std::filesystem::temp_directory_path() /
               ("brixel-test-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(base);
        setenv("TEMP", base.c_str(), 1);
        store = std::make_unique<TempFileStore>();
        store->CreateTempDir(true);
        SetTempStore(store.get());
    }
    void TearDown() override
    {
        SetTempStore(nullptr);
        store.reset();
        std::filesystem::remove_all(base);
        unsetenv("TEMP");
    }
    std::filesystem::path base;
    std::unique_ptr<TempFileStore> store;
};
