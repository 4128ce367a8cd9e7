// The About page: the console's name, version and copyright, the agent service's status.
#pragma once

#include <wx/font.h>
#include <wx/panel.h>

#include "console/ConsoleContext.h"

class wxStaticText;

class CAboutPage : public wxPanel {
 public:
  enum {
    IDC_PRODUCT_NAME = 1012,
    IDC_PAGE_ICON = 1013,
    IDC_VERSION = 1014,
    IDC_COPYRIGHT = 1015,
    IDC_SERVICE_STATUS = 1016,
    IDC_SERVICE_VERSION = 1017,
    IDC_SERVICE_HEADING = 1019,
    IDC_SERVICE_VERSION_LABEL = 1020,
    IDC_SERVICE_STATUS_LABEL = 1021,
  };

  CAboutPage(wxWindow* parent, const ConsoleContext& context);

  // Fills the texts from the version resource and the service (done at construction).
  void InitValues();
  // The text of one of the page's controls (by its identifier).
  [[nodiscard]] wxString ControlText(int id) const;

 private:
  const ConsoleContext& m_context;
  wxFont m_boldFont;  // the page font in bold, for the service heading
};
