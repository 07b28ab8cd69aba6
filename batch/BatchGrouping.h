// Finding the brackets on a card: the shot data of every picture, sorted by capture time, cut
// into brackets where the camera, the size or the orientation changes, where the pause before
// a frame is longer than the previous exposure plus a tolerance, or where the exposures start
// over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct BatchFrame {
    std::string path;
    std::string camera;     // maker and model; empty without shot data
    int width = 0, height = 0;
    int orientation = 1;    // the EXIF orientation tag (1 when there is none)
    int64_t time = 0;       // capture time, seconds; 0 when unknown
    float shutter = 0, iso = 0, aperture = 0;
    // Relative exposure as the image set computes it from shot data; 0 when unknown.
    float exposure = 0;
};

// The shot data and size of one picture without decoding it. False, with the reason, when the
// file is not a picture we read.
bool ReadBatchFrame(const std::string& path, BatchFrame& out, std::string& reason);

// Every file of the folders (not their subfolders) whose extension is one the program opens,
// sorted by name. A path that is a file is taken as it is.
std::vector<std::string> ListPictureFiles(const std::vector<std::string>& folders);

struct BatchGroupOptions {
    double gap = 2;      // seconds of pause beyond the previous exposure that end a bracket
    int bracketSize = 0; // > 0: fixed groups of this many frames, whatever the shot data says
};

struct BatchBracket {
    std::vector<BatchFrame> frames;
};

struct BatchUnreadable {
    std::string path, reason;
};

struct BatchGrouping {
    std::vector<BatchBracket> brackets;   // in capture order, at least two frames each
    std::vector<BatchFrame> singles;      // frames that form no bracket
    std::vector<BatchUnreadable> unreadable;
};

// Sorts by capture time (file name, then path, as the tie-break) and groups.
BatchGrouping GroupFrames(std::vector<BatchFrame> frames, const BatchGroupOptions& options);

// Reads and groups every picture of the folders.
BatchGrouping GroupFolders(const std::vector<std::string>& folders, const BatchGroupOptions& options);

// "1/60", "2.5" and the like, for listings.
std::string ShutterText(float seconds);
