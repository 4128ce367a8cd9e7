// The About page: the console's name, version and copyright, the agent service's status.
#pragma once

#include <wx/panel.h>

#include "console/ConsoleContext.h"

class CAboutPage : public wxPanel {
 public:
  CAboutPage(wxWindow* parent, const ConsoleContext& context);

 private:
  const ConsoleContext& m_context;
};
