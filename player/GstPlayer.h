// TGstPlayer: the media player of `play`, a GStreamer playbin playing one file at a time.
// GStreamer lives in the module libmelodrift-gst.so, loaded on the first Open: a run that never
// plays a file does not load GStreamer and GLib (about 2 MiB of resident memory and their
// start-up work). When the module cannot be loaded, Open throws and `play` reports why.
// The audio goes to the default sink unless the environment variable MELODRIFT_AUDIO_SINK
// describes another one as gst-launch-1.0 writes it ("fakesink sync=true" plays in real time
// without a sound card; "wavenc ! filesink location=out.wav" records what would be heard;
// "pulsesink device=NAME" picks an output).
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "MediaPlayer.h"

class TGstPlayer : public TMediaPlayer {
 public:
  // openTimeout: how long Open waits for a file to open before it fails.
  explicit TGstPlayer(std::chrono::milliseconds openTimeout = std::chrono::seconds(10));
  ~TGstPlayer() override;
  TGstPlayer(const TGstPlayer&) = delete;
  TGstPlayer& operator=(const TGstPlayer&) = delete;

  // Releases the file played before, opens `file` (a path, relative to the working folder
  // when not absolute) and starts playing it. Throws std::runtime_error with GStreamer's
  // message when GStreamer cannot open or decode it, when the audio sink description is
  // wrong, when it is not a regular file (a FIFO or a device), or when it did not open in
  // time. The file is opened on a thread of its own, so a file system that does not answer
  // holds up neither the caller nor STOP (see SetWhileOpening).
  void Open(const std::u16string& file) override;
  // True once the file has played to its end, Stop was called, or playback failed.
  bool Stopped() override;
  void Stop() override;
  // Also while the file is still opening: it then ends as soon as it has opened.
  void Skip() override;
  TTrackTags Tags() override;
  int64_t PositionMs() override;
  int64_t DurationMs() override;
  void SetPaused(bool paused) override;
  bool Paused() override;
  void Seek(int64_t ms) override;
  // Kept for the files opened later, also before the first Open.
  void SetVolume(double volume) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> d;
};
