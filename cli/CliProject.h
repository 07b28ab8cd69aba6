// Project and parameter files in brixel-cli: loading them into a set before a command runs,
// writing a project of loaded images, and the records as text.
#pragma once

#include "cli/CliCommon.h"
#include "imagestore/ImageItem.h"

#include <cstdio>
#include <string>
#include <vector>

// The two records from FILE.prm, or from the parameter part of FILE.bxl. Reports a failure on
// stderr ("brixel-cli: FILE is not a parameter or project file").
bool CliReadParams(const std::string& path, HdrParams& hdr, SumParams& sum);
// A whole project into an empty set: its images (decoded again), checked states, rotations,
// alignment and both records. Reports a failure on stderr. A record that cannot take part (its
// photograph is missing or unreadable, or its stored alignment moves the picture entirely out
// of the frame) is named on stderr; with `leftOut` it is also unchecked, so that a run leaves it
// out, and counted there.
bool CliLoadProject(const std::string& path, CImageArray& set, int* leftOut = nullptr);

// Takes "--project FILE" and "--params FILE" (also "--name=FILE") out of argv and applies them
// to the set in the order given. The command parses the rest afterwards, with its defaults taken
// from the set's records, so its own options override what the files hold. Returns kExitOk, or
// the exit code to end with (kExitUsage for a missing value, kExitFailure for a bad file).
// `leftOut` as for CliLoadProject.
int CliTakeSetOptions(int& argc, char** argv, CImageArray& set, int* leftOut = nullptr);
// The help lines of those two options, for the commands that take them.
void CliDescribeSetOptions(CliOptions& opts);

// Writes a project of the set (paths made absolute first, so it opens from any folder).
bool CliWriteProject(CImageArray& set, const std::string& path);
std::string CliAbsolutePath(const std::string& path);
// The sample bracket as a project with the default parameters, so "brixel sample.bxl" opens it.
bool CliWriteSampleProject(const std::vector<std::string>& files, const std::string& path);

// One "name value" line per field; floats with enough digits to read back exactly.
void CliPrintParams(FILE* to, const HdrParams& hdr, const SumParams& sum);
