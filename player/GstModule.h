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
};

// The one symbol the module exports; the caller owns the player it returns.
#define MELODRIFT_GST_FACTORY "MelodriftCreateGstPlayer"
extern "C" TGstModulePlayer* MelodriftCreateGstPlayer();
