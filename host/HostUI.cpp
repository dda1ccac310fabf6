/*
 * Keeps the installed THostUI pointer and the stop handler as process-wide state; RequestStop
 * raises arret first, then calls the handler if one is set.
 */
#include "HostUI.h"

#include <chrono>
#include <thread>

#include "ShellState.h"

namespace {
THostUI* gHostUI = nullptr;
std::function<void()>& StopHandler() {
  static std::function<void()> handler;
  return handler;
}
}  // namespace

void THostUI::Sleep(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

THostUI* GetHostUI() { return gHostUI; }
void SetHostUI(THostUI* ui) { gHostUI = ui; }

void RequestStop() {
  arret = true;
  if (StopHandler()) StopHandler()();
}

void SetStopHandler(std::function<void()> handler) { StopHandler() = std::move(handler); }
