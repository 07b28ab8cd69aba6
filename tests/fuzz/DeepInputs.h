// How inputs of the deep-picture and radiance targets are laid out: the first byte picks the
// reader, the rest are the file's bytes. Shared by the targets and the program that writes
// their seeds.
#pragma once

enum DeepReader : unsigned char { kDeepTiff, kDeepPng, kDeepReaderCount };
enum RadianceReader : unsigned char { kRadianceExr, kRadianceHdr, kRadianceReaderCount };
