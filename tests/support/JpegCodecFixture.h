// The JPEG decoder and encoder tests compare with the toolkit's codec and change the loop
// context's worker count; each test gets the handlers and the machine's count back.
#pragma once

#include "core/ThLoop.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/thread.h>

class JpegCodecTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static bool handlers = [] { wxInitAllImageHandlers(); return true; }();
        (void)handlers;
    }
    void TearDown() override { SetLoopContext(AvailableProcessors(), &lock); }
    static inline wxCriticalSection lock;
};
