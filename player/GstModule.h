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
  // As TMediaPlayer::Open with the path in UTF-8; instead of throwing, returns false with the
  // reason in `error` (cut to errorSize bytes, NUL included).
  virtual bool Open(const char* path, char* error, size_t errorSize) = 0;
  virtual bool Stopped() = 0;
  virtual void Stop() = 0;
};

// The one symbol the module exports; the caller owns the player it returns.
#define MELODRIFT_GST_FACTORY "MelodriftCreateGstPlayer"
extern "C" TGstModulePlayer* MelodriftCreateGstPlayer();
