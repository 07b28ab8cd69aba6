// The PNG bytes of the program's bitmaps, icon and cursor, keyed by resource name.
#pragma once

#include <cstddef>

struct EmbeddedResource {
    const char* name;           // e.g. "IDB_NEW_BRIXEL"; icon sizes as "IDI_APP_ICON@32"
    const unsigned char* data;  // PNG file contents
    size_t size;
};

extern const EmbeddedResource kEmbeddedResources[];
extern const int kEmbeddedResourceCount;
