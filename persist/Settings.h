// The settings that survive from one run to the next: the operator parameters ("/Parameters"),
// the frame's options and geometry ("/Config") and the recent projects ("/FileHistory"), kept in
// a per-user configuration file of vendor "Marlbeck", application "Brixel-HDR".
#pragma once

#include "imagestore/ImageItem.h"

#include <wx/string.h>

#include <vector>

// The file used: $BRIXEL_CONFIG_FILE when set, else Marlbeck/Brixel-HDR.conf in the per-user
// configuration directory ($XDG_CONFIG_HOME, or ~/.config). Tests and the CLI may point the store
// elsewhere; an empty path returns to that default.
void SetSettingsFile(const wxString& path);
wxString SettingsFilePath();

void LoadSettings(CImageArray& set);
void SaveSettings(const CImageArray& set);
// Makes every new image set load the stored parameters; called once at start-up.
void InstallSettingsLoader();

constexpr int kFileHistoryEntries = 9;

// The frame's options (C1..C19), as a plain record so that the store does not depend on the
// window classes; the frame holds its options as this record. Defaults are those of a first run.
struct FrameOptions {
    wxString spareDir1, projectDir, resultDir, imageDir, paramDir, spareDir2; // C1..C6
    int jpegQuality = 90;                                                     // C7
    int imageFilterIndex = 0, resultFilterIndex = 0;                          // C8, C9
    int windowWidth = 0, windowHeight = 0, windowX = 0, windowY = 0;          // C10..C13
    int rawWhiteBalance = 1;                                                  // C14
    int sumPreviewSize = 500, hdrPreviewSize = 500;                           // C15, C16
    int colorMode = 0;                                                        // C17
    // MB a run may keep in memory (band pictures, weight planes, cached stages) before they go
    // to the temporary store's files; 0 is the default, a quarter of physical memory.
    int memoryBudgetMb = 0; // C18
    int response = 0; // C19: the ResponseKind of HDR creation (0 the fitted formula)
};

// The options and the history, as the store keeps them.
struct FrameConfig : FrameOptions {
    std::vector<wxString> history; // most recent first, at most kFileHistoryEntries
};

void LoadConfig(FrameConfig& cfg);
void SaveConfig(const FrameConfig& cfg);

// Text form of a stored floating-point value: C locale, six significant digits, as printf's %g.
wxString FormatStoredFloat(double v);
// Reads such a text back; false (and v unchanged) when it is not a finite number.
bool ParseStoredFloat(const wxString& text, double& v);
