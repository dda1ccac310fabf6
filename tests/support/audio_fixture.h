// Short audio files generated at test time with GStreamer (gst-launch-1.0 and lamemp3enc).
#pragma once

#include <string>

// Writes a mono sine tone of about `seconds` as an mp3 file at `path`; false when the
// pipeline failed.
bool MakeMp3(const std::string& path, double seconds);
