// Small JPEG files that carry EXIF shot data and an XMP packet, as many cameras and editors
// write them, made with our own writer and exiv2.
#pragma once

#include "imagestore/ImageOutput.h"

#include <exiv2/exiv2.hpp>
#include <gtest/gtest.h>
#include <wx/image.h>

#include <filesystem>
#include <string>

inline ExifInfo XmpTestShot(int k)
{
    ExifInfo e;
    e.iso = 100;
    e.shutter = 1.0f / (float)(1 << (k % 8)); // powers of two are written exactly
    e.aperture = 8;
    e.focalLength = 24;
    e.make = "Brixel";
    e.model = "Bracket";
    e.artist = "Owner";
    e.shotTime = wxDateTime((time_t)1717243200 + k);
    return e;
}

// The packet uses namespaces that exiv2 knows and one it does not, so that decoding it also
// registers a namespace (the step that is not thread-safe without the parser's set-up).
inline std::string XmpTestPacket(int k)
{
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
           " <rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
           "  <rdf:Description rdf:about=\"\"\n"
           "    xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
           "    xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
           "    xmlns:bxt=\"http://brixel.example/test/" + std::to_string(k) + "/\"\n"
           "    xmp:Rating=\"" + std::to_string(k % 6) + "\"\n"
           "    xmp:CreatorTool=\"brixel tests\"\n"
           "    bxt:Frame=\"" + std::to_string(k) + "\">\n"
           "   <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Bracket</rdf:li></rdf:Alt></dc:title>\n"
           "  </rdf:Description>\n"
           " </rdf:RDF>\n"
           "</x:xmpmeta>\n"
           "<?xpacket end=\"w\"?>";
}

// A w x h JPEG with the shot data of XmpTestShot(k) and the packet of XmpTestPacket(k).
inline void WriteXmpJpeg(const std::filesystem::path& path, int w, int h, int k)
{
    wxImage pic(w, h, false);
    unsigned char* d = pic.GetData();
    for (int i = 0; i < w * h * 3; ++i)
        d[i] = (unsigned char)((i * 7 + k * 31) & 255);
    const ExifInfo shot = XmpTestShot(k);
    ASSERT_TRUE(SavePicture(pic, wxString(path.string()), PictureFormat::Jpeg, 90, &shot).metadata);
    auto image = Exiv2::ImageFactory::open(path.string());
    ASSERT_TRUE(image.get());
    image->readMetadata();
    image->setXmpPacket(XmpTestPacket(k));
    image->writeXmpFromPacket(true);
    image->writeMetadata();
}
