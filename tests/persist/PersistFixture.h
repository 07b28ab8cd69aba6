// Shared set-up of the persistence tests: a private temporary store, a working folder, and a
// settings file inside it, so nothing reaches the real per-user store.
#pragma once

#include "imagestore/ImageItem.h"
#include "persist/ByteStream.h"
#include "persist/Settings.h"
#include "support/FileBytes.h"
#include "support/TempStoreFixture.h"

#include <cstring>
#include <string>

class PersistTest : public TempStoreTest {
protected:
    void SetUp() override
    {
        TempStoreTest::SetUp();
        work = base / "work";
        std::filesystem::create_directories(work);
        settingsPath = base / "settings" / "Brixel-HDR.conf";
        SetSettingsFile(wxString::FromUTF8(settingsPath.string()));
    }
    void TearDown() override
    {
        SetSettingsFile(wxString());
        SetParamsLoader(nullptr);
        TempStoreTest::TearDown();
    }

    wxString Path(const std::string& name) const { return wxString::FromUTF8((work / name).string()); }

    // A picture whose pixels differ everywhere, so turns and reloads can be told apart.
    wxString WritePicture(const std::string& name, int w, int h, int seed = 0) const
    {
        wxImage img(w, h, false);
        unsigned char* d = img.GetData();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                unsigned char* p = d + ((size_t)y * w + x) * 3;
                p[0] = (unsigned char)(x * 17 + seed);
                p[1] = (unsigned char)(y * 29 + seed * 3);
                p[2] = (unsigned char)(x * y + seed * 7);
            }
        const wxString p = Path(name);
        EXPECT_TRUE(img.SaveFile(p, wxBITMAP_TYPE_PNG));
        return p;
    }

    static std::string ReadBytes(const wxString& path) { return ReadFileString(std::string(path.fn_str())); }
    static void WriteBytes(const wxString& path, const std::string& bytes)
    {
        WriteFileBytes(std::string(path.fn_str()), bytes);
    }
    static int32_t Int32At(const std::string& b, size_t off)
    {
        uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | (unsigned char)b.at(off + i);
        return (int32_t)v;
    }
    static void PutInt32At(std::string& b, size_t off, int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            b.at(off + i) = (char)(((uint32_t)value >> (8 * i)) & 0xFF);
    }
    static float FloatAt(const std::string& b, size_t off)
    {
        const int32_t i = Int32At(b, off);
        float f;
        std::memcpy(&f, &i, 4);
        return f;
    }

    std::filesystem::path work;
    std::filesystem::path settingsPath;
};

// Every field of the two records set to a value unlike its default.
inline void DistinctParams(HdrParams& h, SumParams& s)
{
    h.mode = HdrMode::Forte;
    h.reserved1 = 1.5f;
    h.radius = 0.61f;
    h.halo = 0.37f;
    h.compression = 0.123456f;
    h.shade = -0.2f;
    h.middle = 0.3f;
    h.light = 0.45f;
    h.leftShade = -0.75f;
    h.middleTone = 0.125f;
    h.rightLight = 0.9f;
    h.colorSaturation = 0.33f;
    h.reduceGhosts = false;
    h.ghostLevel = 4.52f;
    h.contrast = -0.4f;
    h.reserved2 = 7.0f;
    h.detailsCharacter = -0.55f;
    s.mode = SumMode::Priorities;
    for (int i = 0; i < kMaxWeightedImages; ++i)
        s.imageWeights[i] = 3 * i + 1;
    s.toneSplitting = 0.2f;
    s.sharpness = 0.71f;
    s.contrast = 0.64f;
    s.colorSaturation = -0.1f;
    s.exposure = 1.7f;
    s.exposureCenter = 0.42f;
    s.radius = 0.15f;
    s.smoothing = 0.55f;
    s.histLeft = 0.01f;
    s.histMiddle = -0.3f;
    s.histRight = 0.02f;
    s.histContrast = 0.8f;
    s.histSaturation = 0.6f;
}
