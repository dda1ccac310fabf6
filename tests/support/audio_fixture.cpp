/*
 * Generates a tone file by running gst-launch-1.0 in a child process, waiting for it and checking
 * its exit code and the output file, then, when a title or artist is given, rewrites the file with
 * an ID3v2.4 tag in front of the audio.
 */
#include "audio_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// 28 bits in four bytes of seven bits each, as ID3v2.4 writes sizes.
std::string SyncSafe(size_t n) {
  // Example: 200 = 1 * 128 + 72 gives the bytes 00 00 01 48; bits above the 28th are lost.
  return {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F), static_cast<char>((n >> 7) & 0x7F),
          static_cast<char>(n & 0x7F)};
}

// An ID3v2.4 tag with UTF-8 text frames for each non-empty value.
std::string Id3Tag(const std::string& title, const std::string& artist) {
  std::string frames;
  for (const auto& [id, text] : {std::pair<std::string, std::string>{"TIT2", title}, {"TPE1", artist}}) {
    if (text.empty()) continue;
    const std::string body = '\x03' + text;  // encoding 3: UTF-8
    frames += id + SyncSafe(body.size()) + std::string(2, '\0') + body;
  }
  // Tag header: ID3, version 4.0, no flags, then the size of the frames alone; each frame's size
  // likewise excludes its own ten-byte header.
  return std::string("ID3\x04\x00\x00", 6) + SyncSafe(frames.size()) + frames;
}

bool PrependTag(const std::string& path, const std::string& title, const std::string& artist) {
  std::ostringstream audio;
  {
    std::ifstream in(path, std::ios::binary);
    audio << in.rdbuf();
    if (!in) return false;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << Id3Tag(title, artist) << audio.str();
  return static_cast<bool>(out.flush());
}

}  // namespace

bool MakeMp3(const std::string& path, double seconds, const std::string& title, const std::string& artist) {
  // Example: 2 seconds gives 88200 / 1024, truncated to 86, plus one: 87 buffers.
  const int buffers = static_cast<int>(seconds * 44100 / 1024) + 1;
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=" + std::to_string(buffers),
                                   "!", "audioconvert", "!", "lamemp3enc", "target=bitrate", "cbr=true", "bitrate=64", "!", "filesink", "location=" + path};
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    // Reached only when execvp fails; the parent then sees exit code 127 and returns false.
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || access(path.c_str(), R_OK) != 0) return false;
  return (title.empty() && artist.empty()) || PrependTag(path, title, artist);
}
