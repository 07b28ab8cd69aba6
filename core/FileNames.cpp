#include "core/FileNames.h"

#include <wx/strconv.h>

namespace {
wxMBConvUTF8& Conv()
{
    static wxMBConvUTF8 conv(wxMBConvUTF8::MAP_INVALID_UTF8_TO_PUA);
    return conv;
}
} // namespace

std::string NativePath(const wxString& path)
{
    const wxScopedCharBuffer b = path.mb_str(Conv());
    return std::string(b.data(), b.length());
}

wxString PathFromNative(const std::string& bytes) { return wxString(bytes.data(), Conv(), bytes.size()); }

wxString PathFromNative(const char* bytes) { return wxString(bytes ? bytes : "", Conv()); }

void UseLosslessFileNames() { wxConvFileName = &Conv(); }
