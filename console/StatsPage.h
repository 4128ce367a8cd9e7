// The Stats page: nine of the agent's counters, refreshed on "Refresh" and each time the
// page is shown (logic/StatsLogic.h reads them).
#pragma once

#include <array>

#include <wx/panel.h>

#include "console/ConsoleContext.h"

class wxStaticText;

class CDlgStats : public wxPanel {
 public:
  enum { IDC_REFRESH = 1030, IDC_PAGE_ICON = 1025 };

  CDlgStats(wxWindow* parent, const ConsoleContext& context);

  // Asks the agent for the state file, waits the one second and shows the counters.
  void RefreshCounters();
  // The sheet calls this each time the page is selected: a refresh once it has painted.
  void OnPageShown();
  // The value shown in row `row` (0 to 8, top to bottom).
  [[nodiscard]] wxString ValueText(size_t row) const;

 private:
  const ConsoleContext& m_context;
  std::array<wxStaticText*, 9> m_values{};
};
