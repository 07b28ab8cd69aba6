// The toolkit library makes its own checks even in our release build, and by default answers a
// failed one with a dialog whose Stop button ends the program. We route them to the log instead
// and let the code that called the toolkit fail cleanly.
#pragma once

// Installed once at start-up, after the toolkit's own initialisation.
void InstallToolkitCheckLogging();
// Failed toolkit checks on this thread so far; a load compares it before and after decoding and
// fails when it moved.
unsigned ToolkitChecksFailedOnThisThread();
