// The interface between TGstPlayer and the module that holds the GStreamer code
// (libmelodrift-gst.so). The module is loaded on the first Open, so that a program that never
// plays a file does not map GStreamer and GLib at all.
//
// Only plain C types and this vtable cross the boundary, never an exception or a library object:
// drift carries its own copy of the C++ library (linked statically, for its small footprint)
// while the module uses the shared one.
#pragma once

#include <cstddef>

class TGstModulePlayer {
 public:
  virtual ~TGstModulePlayer() = default;
  // Releases the file played before and starts opening `path` (UTF-8) and playing it on a
  // thread of its own; returns at once. The thread waits at most timeoutMs for GStreamer to
  // find out whether the file plays.
  virtual void BeginOpen(const char* path, unsigned timeoutMs) = 0;
  // Waits up to `milliseconds` for the open begun last: 1 when the file now plays, 0 while it
  // is still opening, -1 when it failed, with the reason in `error` (cut to errorSize bytes,
  // NUL included).
  virtual int WaitOpen(unsigned milliseconds, char* error, size_t errorSize) = 0;
  // Gives up the open begun last; its thread releases what it made once the system lets it go.
  virtual void CancelOpen() = 0;
  virtual bool Stopped() = 0;
  virtual void Stop() = 0;
  // Ends the file as if it had played to its end (Stopped() turns true).
  virtual void Skip() = 0;
  // The title and artist tags seen so far (UTF-8, cut to the sizes given, NUL included;
  // empty when the file has none).
  virtual void Tags(char* title, size_t titleSize, char* artist, size_t artistSize) = 0;
  // Position and length of the file in milliseconds; -1 while unknown.
  virtual long long PositionMs() = 0;
  virtual long long DurationMs() = 0;
  virtual void SetPaused(bool paused) = 0;
  virtual bool Paused() = 0;
  virtual void Seek(long long ms) = 0;
  // 0 (silent) to 1 (as recorded); applies to this file and every one opened after.
  virtual void SetVolume(double volume) = 0;
};

// The one symbol the module exports; the caller owns the player it returns.
#define MELODRIFT_GST_FACTORY "MelodriftCreateGstPlayer"
extern "C" TGstModulePlayer* MelodriftCreateGstPlayer();
