/*
 * Builds a page with a labelled grid of counter values and a Refresh button, then fills the values
 * from the agent. RefreshCounters is reached from the button or from OnPageShown. It reads nine
 * texts in one call and writes them into the value labels in row order, so row i of kStatsRows,
 * m_values[i] and texts[i] must stay aligned.
 */
#include "console/StatsPage.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/utils.h>

#include "console/ConsoleIcon.h"
#include "console/logic/StatsLogic.h"

CDlgStats::CDlgStats(wxWindow* parent, const ConsoleContext& context) : wxPanel(parent, wxID_ANY), m_context(context) {
  SetName("Stats");
  auto* box = new wxStaticBoxSizer(wxVERTICAL, this, "Stats");
  auto* grid = new wxFlexGridSizer(2, FromDIP(6), FromDIP(24));
  for (size_t i = 0; i < kStatsRows.size(); ++i) {
    grid->Add(new wxStaticText(box->GetStaticBox(), wxID_ANY, kStatsRows[i].label), 0, wxALIGN_CENTER_VERTICAL);
    // A fixed width with no auto-resize keeps the right-aligned column steady as SetLabel changes
    // the text; "-" shows until the first refresh.
    m_values[i] = new wxStaticText(box->GetStaticBox(), kStatsRows[i].controlId, "-", wxDefaultPosition,
                                   wxSize(FromDIP(90), -1), wxALIGN_RIGHT | wxST_NO_AUTORESIZE);
    grid->Add(m_values[i], 0, wxALIGN_CENTER_VERTICAL);
  }
  box->Add(grid, 0, wxALL, FromDIP(10));

  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(box, 0, wxEXPAND);
  body->AddSpacer(FromDIP(10));
  body->Add(new wxButton(this, IDC_REFRESH, "Refresh"), 0, wxALIGN_RIGHT);

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticBitmap(this, IDC_PAGE_ICON, wxBitmap(ConsoleIcon(32))), 0, wxALL, FromDIP(12));
  top->Add(body, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, FromDIP(12));
  SetSizer(top);

  Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { RefreshCounters(); }, IDC_REFRESH);
}

void CDlgStats::OnPageShown() {
  // Deferred so the refresh runs after the page change has been handled.
  CallAfter([this] { RefreshCounters(); });
}

void CDlgStats::RefreshCounters() {
  wxBusyCursor wait;
  const std::array<std::string, 9> texts = StatsTexts(RequestAndReadStats(m_context.programDir));
  for (size_t i = 0; i < m_values.size(); ++i) m_values[i]->SetLabel(wxString::FromUTF8(texts[i]));
}

wxString CDlgStats::ValueText(size_t row) const { return row < m_values.size() ? m_values[row]->GetLabel() : ""; }
