// The GStreamer side of TGstPlayer, built as the module libmelodrift-gst.so: a playbin playing
// one file at a time.
#include <gst/gst.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "GstModule.h"

namespace {

// playbin's flags: audio only, with software volume (no video window for cover art).
constexpr guint kPlayFlagAudio = 0x2, kPlayFlagSoftVolume = 0x10;

std::string TakeError(GError* err, gchar* debug) {
  std::string text = err && err->message ? err->message : "Unknown media error";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// Blocks SIGINT and SIGTERM in the calling thread while alive. GStreamer's threads start with
// the mask of the thread that creates them, so with this in place while threads are started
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

void Release(GstElement* pipeline) {
  if (!pipeline) return;
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
}

// Reads the bus without waiting: sets `ended` on an error or the end of the stream. Returns the
// first error's text, empty when there was none. With `tags`, the tag messages are taken too and
// merged into *tags (the first value of a tag wins: a file's own tags come before those the
// stream carries further on); without, they stay on the bus for later.
std::string Drain(GstElement* pipeline, bool& ended, GstTagList** tags = nullptr) {
  std::string error;
  GstBus* bus = gst_element_get_bus(pipeline);
  const auto types = static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | (tags ? GST_MESSAGE_TAG : 0));
  while (GstMessage* msg = gst_bus_pop_filtered(bus, types)) {
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_TAG) {
      GstTagList* list = nullptr;
      gst_message_parse_tag(msg, &list);
      if (list) {
        if (!*tags) *tags = gst_tag_list_new_empty();
        gst_tag_list_insert(*tags, list, GST_TAG_MERGE_KEEP);
        gst_tag_list_unref(list);
      }
      gst_message_unref(msg);
      continue;
    }
    if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
      GError* err = nullptr;
      gchar* debug = nullptr;
      gst_message_parse_error(msg, &err, &debug);
      if (error.empty()) error = TakeError(err, debug);
      else TakeError(err, debug);
    }
    ended = true;
    gst_message_unref(msg);
  }
  gst_object_unref(bus);
  return error;
}

// Makes a playbin for `path`, starts it and waits up to `timeout` until the file is known to
// play (or not), so that a bad file fails here. Throws with the reason. Sets `ended` when the
// file has already played to its end (a sink that does not keep time).
GstElement* StartPipeline(const std::string& path, GstClockTime timeout, bool& ended) {
  if (path.empty()) throw std::runtime_error("No file name given");
  // A FIFO, a device or a socket is never a playable file, and opening a FIFO waits for a
  // writer without end. A path that does not exist is left to GStreamer, which says so.
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw std::runtime_error("Not a regular file");

  GError* err = nullptr;
  gchar* uri = gst_filename_to_uri(path.c_str(), &err);
  if (!uri) throw std::runtime_error(TakeError(err, nullptr));
  GstElement* pipeline = gst_element_factory_make("playbin", nullptr);
  if (!pipeline) {
    g_free(uri);
    throw std::runtime_error("GStreamer has no playbin element (gstreamer1.0-plugins-base is missing)");
  }
  g_object_set(pipeline, "uri", uri, "flags", kPlayFlagAudio | kPlayFlagSoftVolume, nullptr);
  g_free(uri);

  if (const char* desc = std::getenv("MELODRIFT_AUDIO_SINK"); desc && *desc) {
    GstElement* sink = gst_parse_bin_from_description(desc, TRUE, &err);
    if (!sink) {
      Release(pipeline);
      throw std::runtime_error("MELODRIFT_AUDIO_SINK: " + TakeError(err, nullptr));
    }
    g_object_set(pipeline, "audio-sink", sink, nullptr);
  }

  if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    const std::string error = Drain(pipeline, ended);
    Release(pipeline);
    throw std::runtime_error(error.empty() ? "Unknown media error" : error);
  }
  const GstStateChangeReturn ret = gst_element_get_state(pipeline, nullptr, nullptr, timeout);
  std::string error = Drain(pipeline, ended);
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
    Release(pipeline);
    throw std::runtime_error(error);
  }
  return pipeline;
}

// One open, made on a thread of its own: a file system that does not answer (a stalled network
// mount) holds up that thread only, and the player can give the open up.
struct Opening {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;       // the thread has finished; pipeline or error holds its result
  bool abandoned = false;  // nobody takes the result: the thread releases it
  GstElement* pipeline = nullptr;
  bool ended = false;
  std::string error;
};

void RunOpening(std::shared_ptr<Opening> o, std::string path, GstClockTime timeout) {
  GstElement* pipeline = nullptr;
  bool ended = false;
  std::string error;
  try {
    pipeline = StartPipeline(path, timeout, ended);
  } catch (const std::exception& e) {
    error = *e.what() ? e.what() : "Unknown media error";
  } catch (...) {
    error = "Unknown media error";
  }
  std::unique_lock lock(o->m);
  if (o->abandoned) {
    lock.unlock();
    Release(pipeline);
    return;
  }
  o->pipeline = pipeline;
  o->ended = ended;
  o->error = std::move(error);
  o->done = true;
  o->cv.notify_all();
}

class TGstPipelinePlayer final : public TGstModulePlayer {
 public:
  ~TGstPipelinePlayer() override {
    CancelOpen();
    Close();
  }
  void BeginOpen(const char* path, unsigned timeoutMs) override;
  int WaitOpen(unsigned milliseconds, char* error, size_t errorSize) override;
  void CancelOpen() override;
  bool Stopped() override;
  void Stop() override;
  void Skip() override;
  void Tags(char* title, size_t titleSize, char* artist, size_t artistSize) override;
  long long PositionMs() override;
  long long DurationMs() override;
  void SetPaused(bool paused) override;
  bool Paused() override { return paused && pipeline && !stopped; }
  void Seek(long long ms) override;
  void SetVolume(double volume) override;

 private:
  // Releases the file's pipeline and what was learnt about it.
  void Close();
  // Reads the bus: the end, errors and tags.
  void Poll();

  GstElement* pipeline = nullptr;
  bool stopped = true;
  bool paused = false;
  double volume = 1.0;
  GstTagList* tags = nullptr;
  std::shared_ptr<Opening> opening;
};

void TGstPipelinePlayer::Close() {
  Release(pipeline);
  pipeline = nullptr;
  if (tags) gst_tag_list_unref(tags);
  tags = nullptr;
  stopped = true;
  paused = false;
}

void TGstPipelinePlayer::Poll() {
  if (pipeline) Drain(pipeline, stopped, &tags);
}

void TGstPipelinePlayer::BeginOpen(const char* path, unsigned timeoutMs) {
  CancelOpen();
  Close();
  try {
    opening = std::make_shared<Opening>();
  } catch (...) {
    return;  // WaitOpen reports that nothing is opening
  }
  try {
    GError* err = nullptr;
    SignalShield shield;  // the threads started here and by GStreamer keep Ctrl+C away
    if (!gst_init_check(nullptr, nullptr, &err)) throw std::runtime_error(TakeError(err, nullptr));
    std::thread(RunOpening, opening, std::string(path), GstClockTime{timeoutMs} * GST_MSECOND).detach();
  } catch (const std::exception& e) {
    opening->error = e.what();
    opening->done = true;
  }
}

int TGstPipelinePlayer::WaitOpen(unsigned milliseconds, char* error, size_t errorSize) {
  const std::shared_ptr<Opening> o = opening;
  std::string failure = "No file is being opened";
  if (o) {
    std::unique_lock lock(o->m);
    if (!o->cv.wait_for(lock, std::chrono::milliseconds(milliseconds), [&] { return o->done; })) return 0;
    opening.reset();
    if (o->error.empty()) {
      pipeline = o->pipeline;
      stopped = o->ended;
      g_object_set(pipeline, "volume", volume, nullptr);
      return 1;
    }
    failure = o->error;
  }
  if (errorSize > 0) snprintf(error, errorSize, "%s", failure.c_str());
  return -1;
}

void TGstPipelinePlayer::CancelOpen() {
  const std::shared_ptr<Opening> o = std::move(opening);
  if (!o) return;
  GstElement* made = nullptr;
  {
    std::lock_guard lock(o->m);
    if (o->done) made = o->pipeline;
    else o->abandoned = true;
  }
  Release(made);
}

bool TGstPipelinePlayer::Stopped() {
  if (!stopped) Poll();
  return stopped;
}

void TGstPipelinePlayer::Stop() {
  if (pipeline) gst_element_set_state(pipeline, GST_STATE_READY);
  stopped = true;
  paused = false;
}

// For the pipeline there is no difference: the file ends here.
void TGstPipelinePlayer::Skip() { Stop(); }

void TGstPipelinePlayer::Tags(char* title, size_t titleSize, char* artist, size_t artistSize) {
  if (!stopped) Poll();
  auto copy = [this](const char* tag, char* out, size_t size) {
    if (size == 0) return;
    gchar* value = nullptr;
    if (!tags || !gst_tag_list_get_string(tags, tag, &value)) value = nullptr;
    snprintf(out, size, "%s", value ? value : "");
    g_free(value);
  };
  copy(GST_TAG_TITLE, title, titleSize);
  copy(GST_TAG_ARTIST, artist, artistSize);
}

long long TGstPipelinePlayer::PositionMs() {
  gint64 at = 0;
  if (!pipeline || stopped || !gst_element_query_position(pipeline, GST_FORMAT_TIME, &at) || at < 0) return -1;
  return at / GST_MSECOND;
}

long long TGstPipelinePlayer::DurationMs() {
  gint64 length = 0;
  if (!pipeline || !gst_element_query_duration(pipeline, GST_FORMAT_TIME, &length) || length < 0) return -1;
  return length / GST_MSECOND;
}

void TGstPipelinePlayer::SetPaused(bool pause) {
  if (!pipeline || stopped || pause == paused) return;
  if (gst_element_set_state(pipeline, pause ? GST_STATE_PAUSED : GST_STATE_PLAYING) != GST_STATE_CHANGE_FAILURE)
    paused = pause;
}

void TGstPipelinePlayer::Seek(long long ms) {
  if (!pipeline || stopped) return;
  const long long length = DurationMs();
  if (length >= 0) ms = std::min(ms, length);
  ms = std::max(ms, 0LL);
  gst_element_seek_simple(pipeline, GST_FORMAT_TIME,
                          static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT),
                          static_cast<gint64>(ms) * GST_MSECOND);
}

void TGstPipelinePlayer::SetVolume(double v) {
  // NaN and values outside the range come from callers that do not check; clamp them.
  volume = v >= 0 ? std::min(v, 1.0) : 0.0;
  if (pipeline) g_object_set(pipeline, "volume", volume, nullptr);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TGstModulePlayer* MelodriftCreateGstPlayer() {
  return new TGstPipelinePlayer;
}
