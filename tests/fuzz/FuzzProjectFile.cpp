// libFuzzer target: the project file reader on arbitrary bytes.
#include "persist/ProjectFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    MemorySource src(data, size);
    ProjectContents contents;
    if (ReadProject(src, contents)) {
        // A file that reads must be able to go out again the same way.
        CImageArray set;
        for (auto& item : contents.items)
            set.Add(std::move(item));
        ByteWriter w;
        WriteProject(set, w);
        MemorySource again(w.Bytes().data(), w.Bytes().size());
        ProjectContents second;
        if (!ReadProject(again, second) || second.items.size() != set.GetCount())
            __builtin_trap();
    }
    return 0;
}
