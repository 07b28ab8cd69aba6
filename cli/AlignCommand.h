// Alignment for brixel-cli: the "align" subcommand and the one call that "sum --align" and
// "hdr --align" make before merging.
#pragma once

#include "imagestore/Alignment.h"
#include "core/Progress.h"

#include <cstdio>

class CImageArray;

// Aligns the checked images of `set` in place (no question asked) and prints one line per
// image to `report` (nullptr: silent). False when the images cannot be aligned together
// (different sizes), after saying so on stderr; a set with fewer than two images is left as it
// is and counts as success.
bool AlignForCli(CImageArray& set, ProgressSink& progress, FILE* report = stderr);

// "reference", "not aligned", or the model and the point pairs kept, e.g. "affine, 57 point pairs".
const char* TransformModelName(int model);
