#include "cli/CliCommand.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>

namespace {
struct Entry {
    const char* usage;
    CliFunc func;
};
std::map<std::string, Entry>& Registry()
{
    static std::map<std::string, Entry> r;
    return r;
}

void PrintUsage()
{
    std::fprintf(stderr, "usage: brixel-cli COMMAND [options] ...\n\ncommands:\n");
    for (const auto& [name, e] : Registry())
        std::fprintf(stderr, "  %s\n", e.usage);
}
} // namespace

CliCommandReg::CliCommandReg(const char* name, const char* usage, CliFunc func)
{
    Registry()[name] = Entry{usage, func};
}

int main(int argc, char** argv)
{
    if (argc < 2 || !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        PrintUsage();
        return argc < 2 ? 2 : 0;
    }
    auto it = Registry().find(argv[1]);
    if (it == Registry().end()) {
        std::fprintf(stderr, "brixel-cli: unknown command '%s'\n", argv[1]);
        PrintUsage();
        return 2;
    }
    return it->second.func(argc - 1, argv + 1);
}
