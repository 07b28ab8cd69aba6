// Subcommands of brixel-cli register themselves, one file each.
#pragma once

// argv[0] is the subcommand's name; returns the process exit code.
using CliFunc = int (*)(int argc, char** argv);

struct CliCommandReg {
    CliCommandReg(const char* name, const char* usage, CliFunc func);
};

#define BRIXEL_CLI_COMMAND(name, usage, func) static CliCommandReg cliReg_##func(name, usage, func)
