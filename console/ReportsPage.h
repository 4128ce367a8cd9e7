// The Reports page: the troubleshooting report is saved, viewed or mailed from here.
#pragma once

#include <wx/panel.h>

#include "console/ConsoleContext.h"

class CTSRPage : public wxPanel {
 public:
  CTSRPage(wxWindow* parent, const ConsoleContext& context);

 private:
  const ConsoleContext& m_context;
};
