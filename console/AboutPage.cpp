#include "console/AboutPage.h"

CAboutPage::CAboutPage(wxWindow* parent, const ConsoleContext& context) : wxPanel(parent, wxID_ANY), m_context(context) {
  SetName("About");
}
