// The input gate: every file goes through here before any decoder sees it. It is opened without
// blocking (a FIFO or a device named like a picture must not hang us), must be a regular file,
// and a JPEG, PNG, BMP or TIFF header must give a positive size of at most kMaxPicturePixels;
// a header that lies about its size costs us nothing then, where a decoder would allocate first.
// Other files (camera RAW) pass on to the decoder's identify pass, whose size is held to the same
// limit by CheckPictureSize.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <string>

// No camera makes pictures of this many pixels (16384 x 16384); a header claiming more is lying.
constexpr int64_t kMaxPicturePixels = int64_t(1) << 28;

enum class HeaderKind { Unknown, Jpeg, Png, Bmp, Tiff };

// What the gate found. Holds the file open while the decoders run: they read DecoderPath(),
// which names this very open file, so the name cannot be swapped for another file in between.
class InputGate {
public:
    // `path` in the system's bytes (see NativePath).
    explicit InputGate(const std::string& path);
    ~InputGate();
    InputGate(const InputGate&) = delete;
    InputGate& operator=(const InputGate&) = delete;

    bool Ok() const { return reason.empty(); }
    // Why the file was refused, a short phrase ("not a regular file", ...).
    const wxString& Reason() const { return reason; }
    HeaderKind Kind() const { return kind; }
    // The header's size; 0 x 0 for kinds whose size the gate does not read.
    int Width() const { return width; }
    int Height() const { return height; }
    // The file's size in bytes.
    uint64_t FileSize() const { return fileSize; }
    // The name decoders open.
    const std::string& DecoderPath() const { return decoderPath; }

private:
    void ReadHeader();
    int fd = -1;
    HeaderKind kind = HeaderKind::Unknown;
    int width = 0, height = 0;
    uint64_t fileSize = 0;
    std::string decoderPath;
    wxString reason;
};

// Empty when w x h is a size we decode; else the reason, naming the size.
wxString CheckPictureSize(int64_t w, int64_t h);
