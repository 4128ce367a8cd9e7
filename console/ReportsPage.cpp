#include "console/ReportsPage.h"

CTSRPage::CTSRPage(wxWindow* parent, const ConsoleContext& context) : wxPanel(parent, wxID_ANY), m_context(context) {
  SetName("Reports");
}
