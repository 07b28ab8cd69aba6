// Little-endian binary fields of the project and parameter files: a writer into memory, a
// bounds-checked reader over a file or a buffer, the text encoding, and the safe replacement of
// a file on disk.
#pragma once

#include <wx/string.h>

#include <cstdint>
#include <cstdio>
#include <string>

class ByteWriter {
public:
    void Int32(int32_t v);
    void Float32(float v);
    // Byte count, then the bytes; an empty text is kept as one space.
    void Text(const wxString& s);
    // A file name as the system's bytes (see NativePath), framed as a text.
    void Path(const wxString& s);
    // k ones, k zeros, k texts of ten spaces.
    void Reserved(int k);
    const std::string& Bytes() const { return bytes; }

private:
    void TextBytes(const std::string& b);
    std::string bytes;
};

// Where a reader takes its bytes from; knows how many are left, so that every count read from
// the data can be checked against what can still follow.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual bool Read(void* out, size_t n) = 0;
    virtual bool Skip(uint64_t n) = 0;
    virtual uint64_t Remaining() const = 0;
};

class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, size_t size) : p((const uint8_t*)data), size(size) {}
    bool Read(void* out, size_t n) override;
    bool Skip(uint64_t n) override;
    uint64_t Remaining() const override { return size - pos; }

private:
    const uint8_t* p;
    size_t size;
    size_t pos = 0;
};

class FileSource : public ByteSource {
public:
    explicit FileSource(const wxString& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    bool IsOpen() const { return f != nullptr; }
    bool Read(void* out, size_t n) override;
    bool Skip(uint64_t n) override;
    uint64_t Remaining() const override { return size - pos; }

private:
    std::FILE* f = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
};

// Reads fields until the first failure; after that every read fails and returns zeros, so a
// parser can read a block and check Ok() once.
class ByteReader {
public:
    explicit ByteReader(ByteSource& src) : src(src) {}
    int32_t Int32();
    float Float32();
    // A finite float; a NaN or infinity fails the reader (no value field may hold one).
    float FiniteFloat32();
    wxString Text();
    // The bytes of a text as stored.
    std::string TextBytes();
    void SkipText();
    void SkipInt32(int n);
    void SkipFloat32(int n);
    void SkipReserved(int k);
    void Fail() { ok = false; }
    bool Ok() const { return ok; }
    uint64_t Remaining() const { return ok ? src.Remaining() : 0; }

private:
    // Byte count of a text: fails on a negative count or one beyond the rest of the data.
    int32_t TextCount();
    ByteSource& src;
    bool ok = true;
};

// Texts are stored as UTF-8 (the narrow encoding of the system); bytes that are not valid
// UTF-8 come from files written under a Windows code page and are read as Windows-1252.
std::string EncodeText(const wxString& s);
wxString DecodeText(const std::string& bytes);
// File names are stored as the system's bytes. Bytes that are not UTF-8 are the very name when a
// file of that name exists (a name from old media), else a name that an old Windows writer left
// in its code page: true for the first.
bool IsNativeName(const std::string& bytes);

// Writes the bytes to a temporary file beside `path` and renames it over `path` only after a
// complete write, so a failure leaves the old file as it was. On failure returns false and puts
// the reason into *reason.
bool ReplaceFileContents(const wxString& path, const std::string& bytes, wxString* reason);
