// A toolkit session for programs that show the console's windows outside its own
// application object (the window tests, the page renderer).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>

#include <wx/app.h>
#include <wx/evtloop.h>

#include "platform/thread.h"

// Starts the toolkit on $DISPLAY, runs `body` with an active event loop and ends the
// toolkit; 1 when there is no display.
inline int RunInToolkitSession(int argc, char** argv, const std::function<int()>& body) {
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    std::fprintf(stderr, "no X display: run under xvfb-run\n");
    return 1;
  }
  int rc = 0;
  {
    wxGUIEventLoop loop;
    wxEventLoopActivator active(&loop);
    rc = body();
  }
  wxEntryCleanup();
  return rc;
}

// Lets the toolkit run (paint, timers, queued calls) until `done` holds or the time is up.
inline bool PumpUntil(const std::function<bool()>& done, uint32_t timeout_ms = 5000) {
  for (uint64_t start = platform::TickCountMs();;) {
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxTheApp->ProcessPendingEvents();
    if (done()) return true;
    if (platform::TickCountMs() - start >= timeout_ms) return false;
    platform::SleepMs(10);
  }
}
