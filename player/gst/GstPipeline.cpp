// The GStreamer side of TGstPlayer, built as the module libmelodrift-gst.so: a playbin playing
// one file at a time.
#include <gst/gst.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "GstModule.h"

namespace {

// How long Open waits for GStreamer to find out whether the file can be played at all.
constexpr GstClockTime kOpenTimeout = 10 * GST_SECOND;
// playbin's flags: audio only, with software volume (no video window for cover art).
constexpr guint kPlayFlagAudio = 0x2, kPlayFlagSoftVolume = 0x10;

std::string TakeError(GError* err, gchar* debug) {
  std::string text = err && err->message ? err->message : "Unknown media error";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// Blocks SIGINT and SIGTERM in the calling thread while alive. GStreamer's threads start with
// the mask of the thread that creates them, so with this in place during the state changes
// a Ctrl+C is always handled by the program's own thread and never interrupts a streaming
// thread's wait.
class SignalShield {
 public:
  SignalShield() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~SignalShield() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalShield(const SignalShield&) = delete;
  SignalShield& operator=(const SignalShield&) = delete;

 private:
  sigset_t old_;
};

class TGstPipelinePlayer final : public TGstModulePlayer {
 public:
  ~TGstPipelinePlayer() override { Release(); }
  bool Open(const char* path, char* error, size_t errorSize) override {
    try {
      Play(path);
      return true;
    } catch (const std::exception& e) {
      if (errorSize > 0) snprintf(error, errorSize, "%s", e.what());
      return false;
    }
  }
  bool Stopped() override;
  void Stop() override;

 private:
  void Play(const std::string& path);

  GstElement* pipeline = nullptr;
  bool stopped = true;

  void Release() {
    if (!pipeline) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    pipeline = nullptr;
  }

  // Reads the bus without waiting: an error or the end of the stream stops playback. Returns
  // the error's text, empty when there was none.
  std::string Drain() {
    std::string error;
    if (!pipeline) return error;
    GstBus* bus = gst_element_get_bus(pipeline);
    while (GstMessage* msg = gst_bus_pop_filtered(
               bus, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR))) {
      if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
        GError* err = nullptr;
        gchar* debug = nullptr;
        gst_message_parse_error(msg, &err, &debug);
        if (error.empty()) error = TakeError(err, debug);
        else TakeError(err, debug);
      }
      stopped = true;
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
    return error;
  }
};

void TGstPipelinePlayer::Play(const std::string& path) {
  Release();
  stopped = true;
  GError* err = nullptr;
  bool initialised;
  {
    SignalShield shield;  // threads GStreamer starts while initialising
    initialised = gst_init_check(nullptr, nullptr, &err);
  }
  if (!initialised) throw std::runtime_error(TakeError(err, nullptr));

  if (path.empty()) throw std::runtime_error("No file name given");
  gchar* uri = gst_filename_to_uri(path.c_str(), &err);
  if (!uri) throw std::runtime_error(TakeError(err, nullptr));

  pipeline = gst_element_factory_make("playbin", nullptr);
  if (!pipeline) {
    g_free(uri);
    throw std::runtime_error("GStreamer has no playbin element (gstreamer1.0-plugins-base is missing)");
  }
  g_object_set(pipeline, "uri", uri, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  g_free(uri);

  if (const char* desc = std::getenv("MELODRIFT_AUDIO_SINK"); desc && *desc) {
    GstElement* sink = gst_parse_bin_from_description(desc, TRUE, &err);
    if (!sink) {
      Release();
      throw std::runtime_error("MELODRIFT_AUDIO_SINK: " + TakeError(err, nullptr));
    }
    g_object_set(pipeline, "audio-sink", sink, nullptr);
  }

  stopped = false;
  GstStateChangeReturn change;
  {
    SignalShield shield;
    change = gst_element_set_state(pipeline, GST_STATE_PLAYING);
  }
  if (change == GST_STATE_CHANGE_FAILURE) {
    std::string error = Drain();
    Release();
    throw std::runtime_error(error.empty() ? "Unknown media error" : error);
  }
  // Waits until the file is known to play (or not), so that a bad file fails here.
  const GstStateChangeReturn ret = gst_element_get_state(pipeline, nullptr, nullptr, kOpenTimeout);
  std::string error = Drain();
  if (error.empty() && ret == GST_STATE_CHANGE_FAILURE) {
    // The streaming thread may post its error just after the state change failed.
    GstBus* bus = gst_element_get_bus(pipeline);
    if (GstMessage* msg = gst_bus_timed_pop_filtered(bus, 2 * GST_SECOND, GST_MESSAGE_ERROR)) {
      GError* e = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &e, &debug);
      error = TakeError(e, debug);
      gst_message_unref(msg);
    }
    gst_object_unref(bus);
    if (error.empty()) error = "Unknown media error";
  }
  if (!error.empty()) {
    Release();
    stopped = true;
    throw std::runtime_error(error);
  }
}

bool TGstPipelinePlayer::Stopped() {
  if (!stopped) Drain();
  return stopped;
}

void TGstPipelinePlayer::Stop() {
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_READY);
  stopped = true;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TGstModulePlayer* MelodriftCreateGstPlayer() {
  return new TGstPipelinePlayer;
}
