#include "GstPlayer.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "GstModule.h"
#include "codepage.h"

namespace {

using Factory = TGstModulePlayer* (*)();

// Where the module may be: beside an installed program (MELODRIFT_GST_MODULE_RELATIVE, relative
// to the program's folder), then where this build put it.
std::vector<std::string> ModuleCandidates() {
  std::vector<std::string> paths;
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) paths.push_back((exe.parent_path() / MELODRIFT_GST_MODULE_RELATIVE).string());
  paths.push_back(MELODRIFT_GST_MODULE_BUILT);
  return paths;
}

// Loads the module once per process (GStreamer is never unloaded) and returns its factory.
Factory LoadFactory() {
  static Factory factory = nullptr;
  static std::string error;
  static std::once_flag once;
  std::call_once(once, [] {
    for (const std::string& path : ModuleCandidates()) {
      if (access(path.c_str(), F_OK) != 0) continue;
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        error = dlerror();
        return;
      }
      factory = reinterpret_cast<Factory>(dlsym(module, MELODRIFT_GST_FACTORY));
      if (!factory) error = path + " has no " MELODRIFT_GST_FACTORY;
      return;
    }
    error = "libmelodrift-gst.so was not found";
  });
  if (!factory) throw std::runtime_error("Cannot load the GStreamer player: " + error);
  return factory;
}

}  // namespace

struct TGstPlayer::Impl {
  std::unique_ptr<TGstModulePlayer> player;
  std::chrono::milliseconds openTimeout;
  double volume = 1.0;
  bool opening = false;           // inside Open
  bool skipWhileOpening = false;  // Skip came while Open waited
};

TGstPlayer::TGstPlayer(std::chrono::milliseconds openTimeout) : d(std::make_unique<Impl>()) {
  d->openTimeout = std::max(openTimeout, std::chrono::milliseconds(1));
}

TGstPlayer::~TGstPlayer() = default;

void TGstPlayer::Open(const std::u16string& file) {
  using Clock = std::chrono::steady_clock;
  // How long one wait for the opening thread lasts, between two calls of FWhileOpening.
  constexpr unsigned kWaitStepMs = 50;
  // The opening thread's own wait for GStreamer is bounded by the timeout; this one also
  // covers a thread stuck in the file system, and leaves it the time to report first.
  const auto giveUpAt = Clock::now() + d->openTimeout + std::chrono::seconds(1);
  if (!d->player) {
    d->player.reset(LoadFactory()());
    d->player->SetVolume(d->volume);
  }
  d->skipWhileOpening = false;
  d->opening = true;
  struct Opened {
    Impl& d;
    ~Opened() { d.opening = false; }
  } opened{*d};
  d->player->BeginOpen(codepage::Utf16ToAnsi(file).c_str(), static_cast<unsigned>(d->openTimeout.count()));
  char error[1024];
  for (;;) {
    const int result = d->player->WaitOpen(kWaitStepMs, error, sizeof error);
    if (result > 0) {
      if (d->skipWhileOpening) d->player->Skip();
      return;
    }
    if (result < 0) throw std::runtime_error(error);
    if (FWhileOpening && !FWhileOpening()) break;
    if (Clock::now() >= giveUpAt) {
      d->player->CancelOpen();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(d->openTimeout).count();
      throw std::runtime_error("The file did not open within " + std::to_string(std::max<long long>(seconds, 1)) +
                               " s");
    }
  }
  d->player->CancelOpen();
}

bool TGstPlayer::Stopped() { return !d->player || d->player->Stopped(); }

void TGstPlayer::Stop() {
  if (d->player) d->player->Stop();
}

void TGstPlayer::Skip() {
  if (d->opening) d->skipWhileOpening = true;
  if (d->player) d->player->Skip();
}

TTrackTags TGstPlayer::Tags() {
  if (!d->player) return {};
  char title[512], artist[512];
  d->player->Tags(title, sizeof title, artist, sizeof artist);
  return {codepage::Utf8ToUtf16(title), codepage::Utf8ToUtf16(artist)};
}

int64_t TGstPlayer::PositionMs() { return d->player ? d->player->PositionMs() : -1; }

int64_t TGstPlayer::DurationMs() { return d->player ? d->player->DurationMs() : -1; }

void TGstPlayer::SetPaused(bool paused) {
  if (d->player) d->player->SetPaused(paused);
}

bool TGstPlayer::Paused() { return d->player && d->player->Paused(); }

void TGstPlayer::Seek(int64_t ms) {
  if (d->player) d->player->Seek(ms);
}

void TGstPlayer::SetVolume(double volume) {
  d->volume = volume >= 0 ? std::min(volume, 1.0) : 0.0;
  if (d->player) d->player->SetVolume(d->volume);
}
