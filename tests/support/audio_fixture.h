// Short audio files generated at test time with GStreamer (gst-launch-1.0 and lamemp3enc), at a
// constant bit rate so that the player knows their length from the start.
#pragma once

#include <string>

// Writes a mono sine tone of about `seconds` as an mp3 file at `path`; false when the
// pipeline failed. A title or artist given (UTF-8) goes into an ID3v2.4 tag at the file's start.
bool MakeMp3(const std::string& path, double seconds, const std::string& title = "", const std::string& artist = "");
