#include "console/AboutPage.h"

#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/statline.h>
#include <wx/stattext.h>

#include "console/ConsoleIcon.h"
#include "console/logic/ConsoleHelpers.h"
#include "console/logic/ConsoleStrings.h"
#include "console/report/AboutTexts.h"
#include "platform/errors.h"

namespace {

// A text's size follows its font and label: the sizer otherwise keeps its first size, and
// the toolkit measures a new font only once it has drawn with it.
void Refit(wxStaticText* text) {
  wxSize extent = text->GetTextExtent(text->GetLabel());
  text->SetMinSize(wxSize(extent.x + text->FromDIP(2), extent.y));
}

}  // namespace

CAboutPage::CAboutPage(wxWindow* parent, const ConsoleContext& context) : wxPanel(parent, wxID_ANY), m_context(context) {
  SetName("About");
  auto* productName = new wxStaticText(this, IDC_PRODUCT_NAME, "Norrik Ambrelix Kestavo");
  productName->SetFont(productName->GetFont().Larger());
  Refit(productName);
  auto* version = new wxStaticText(this, IDC_VERSION, "Version:");
  version->Hide();  // filled, never shown
  auto* heading = new wxStaticText(this, IDC_SERVICE_HEADING, "Kestavo Service");
  m_boldFont = heading->GetFont();
  m_boldFont.SetWeight(wxFONTWEIGHT_BOLD);
  heading->SetFont(m_boldFont);
  Refit(heading);

  auto* headingRow = new wxBoxSizer(wxHORIZONTAL);
  headingRow->Add(heading, 0, wxALIGN_CENTER_VERTICAL | wxRIGHT, FromDIP(6));
  headingRow->Add(new wxStaticLine(this), 1, wxALIGN_CENTER_VERTICAL);

  // Two columns, label then value, with 6 DIPs between rows and 12 between columns.
  auto* service = new wxFlexGridSizer(2, FromDIP(6), FromDIP(12));
  service->Add(new wxStaticText(this, IDC_SERVICE_STATUS_LABEL, "Status:"));
  service->Add(new wxStaticText(this, IDC_SERVICE_STATUS, "<status>"));
  service->Add(new wxStaticText(this, IDC_SERVICE_VERSION_LABEL, "Version:"));
  service->Add(new wxStaticText(this, IDC_SERVICE_VERSION, "<version>"));

  auto* body = new wxBoxSizer(wxVERTICAL);
  body->Add(productName, 0, wxBOTTOM, FromDIP(4));
  body->Add(version, 0);
  body->AddSpacer(FromDIP(18));
  body->Add(headingRow, 0, wxEXPAND | wxBOTTOM, FromDIP(8));
  body->Add(service, 0, wxLEFT, FromDIP(12));
  body->AddStretchSpacer();
  body->Add(new wxStaticText(this, IDC_COPYRIGHT, "Copyright:"), 0, wxTOP, FromDIP(12));

  auto* top = new wxBoxSizer(wxHORIZONTAL);
  top->Add(new wxStaticBitmap(this, IDC_PAGE_ICON, wxBitmap(ConsoleIcon(32))), 0, wxALL, FromDIP(12));
  top->Add(body, 1, wxEXPAND | wxTOP | wxRIGHT | wxBOTTOM, FromDIP(12));
  SetSizer(top);
  // Must run after every control exists: InitValues finds them by identifier and silently skips
  // any it cannot find.
  InitValues();
}

void CAboutPage::InitValues() {
  // If reading throws, the labels set so far stay, the rest keep their placeholders, and the error
  // is reported.
  try {
    // Sets a label and refits it; an identifier that names no static text is ignored.
    auto set = [this](int id, const std::string& text) {
      if (auto* control = wxDynamicCast(FindWindow(id), wxStaticText)) {
        control->SetLabel(wxString::FromUTF8(text));
        Refit(control);
      }
    };
    AboutTexts texts = ReadAboutTexts(m_context.services, LoadConsoleString(IDS_SERVICE_KEY_NAME));
    if (texts.version_read) {
      set(IDC_PRODUCT_NAME, texts.product_name);
      set(IDC_VERSION, texts.version_line);
      set(IDC_COPYRIGHT, texts.copyright);
    }
    set(IDC_SERVICE_STATUS, texts.service_status);
    set(IDC_SERVICE_VERSION, texts.service_version);
    // Relayout so the sizers pick up the minimum sizes Refit gave the new labels.
    Layout();
  } catch (const std::exception&) {
    (void)ReportError(GetSystemErrorText(platform::GetLastError()), "AboutPage", "CAboutPage::OnInitDialog", 111);
  }
}

wxString CAboutPage::ControlText(int id) const {
  auto* control = wxDynamicCast(FindWindow(id), wxStaticText);
  return control != nullptr ? control->GetLabel() : wxString();
}
