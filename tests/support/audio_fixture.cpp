#include "audio_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

bool MakeMp3(const std::string& path, double seconds) {
  const int buffers = static_cast<int>(seconds * 44100 / 1024) + 1;
  std::vector<std::string> args = {"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=" + std::to_string(buffers),
                                   "!", "audioconvert", "!", "lamemp3enc", "!", "filesink", "location=" + path};
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && access(path.c_str(), R_OK) == 0;
}
