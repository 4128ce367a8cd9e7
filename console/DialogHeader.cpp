/*
 * Draws a header band across the top of a dialog: an optional icon, a bold title and a wrapped
 * description, with an optional border. CreateInDialog sizes the band with ComputeHeight, grows
 * the dialog by that much and creates the band as its child; MoveDialogControls then pushes the
 * other children down by the same amount. OnPaint redraws everything, using fonts MakeFonts builds
 * once and lines DrawWrapped breaks.
 */
#include "console/DialogHeader.h"

#include <wx/control.h>
#include <wx/dcclient.h>
#include <wx/renderer.h>
#include <wx/settings.h>
#include <wx/tokenzr.h>

CDialogHeader::CDialogHeader()
    : m_iconWidth(wxSystemSettings::GetMetric(wxSYS_ICON_X)),
      m_iconHeight(wxSystemSettings::GetMetric(wxSYS_ICON_Y)),
      m_edgeWidth(wxSystemSettings::GetMetric(wxSYS_EDGE_X)),
      m_background(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW)),
      m_titleColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)),
      m_textColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT)) {
  // Metrics the toolkit does not know come back as -1; the usual large icon is 32.
  if (m_iconWidth <= 0) m_iconWidth = 32;
  if (m_iconHeight <= 0) m_iconHeight = 32;
  if (m_edgeWidth < 0) m_edgeWidth = 2;
}

void CDialogHeader::SetHeaderData(const wxIcon& icon, const wxString& title, const wxString& description) {
  m_icon = icon;
  m_title = title;
  m_description = description;
  // Before the band has a window only the data is stored; the next paint uses it.
  if (GetHandle() != nullptr) Refresh();
}

void CDialogHeader::MakeFonts() {
  // Each font is made at most once, at the pixel height then set; later height changes do not
  // remake it.
  if (!m_boldFontMade) {
    m_boldFont = wxFont(wxFontInfo(wxSize(0, m_titleHeight)).FaceName("Tahoma").Bold());
    m_boldFontMade = true;
  }
  if (!m_normalFontMade) {
    m_normalFont = wxFont(wxFontInfo(wxSize(0, m_textHeight)).FaceName("Tahoma"));
    m_normalFontMade = true;
  }
}

int CDialogHeader::ComputeHeight(int requested, wxWindow* dialog) {
  bool wraps = false;
  // Wrapping is measured only with a description, a nonzero text height and a dialog; otherwise
  // the band is sized as if nothing wraps.
  if (!m_description.empty() && m_textHeight != 0 && dialog != nullptr) {
    MakeFonts();
    wxClientDC dc(dialog);
    dc.SetFont(m_normalFont);
    const int width = dc.GetTextExtent(m_description).GetWidth();
    int left = m_textLeft + (HasIconSpace() ? m_margin + m_iconWidth : 0);
    int right = dialog->GetSize().GetWidth() - m_margin - m_rightInset;
    if (m_alignment == AlignLeft && !m_title.empty()) left += m_indent;
    // Centred text keeps the same margin on both sides, so the right edge moves in by the left
    // offset.
    if (m_alignment == AlignCentre) right -= left;
    if (m_alignment == AlignRight && !m_title.empty()) right -= m_indent;
    wraps = width > right - left;
  }
  const int iconNeed = m_rightInset + 2 * m_margin + m_iconHeight;
  // For example, with text 13, title 16, inset 0 and margin 5, textNeed is 13 + 0 + 10 + 16 + 2 =
  // 41; a title with a wrapping description adds 15 more.
  int textNeed = m_textHeight + m_rightInset + 2 * m_margin + m_titleHeight + 2;
  if (!m_title.empty() && wraps) textNeed += m_textHeight + 2;
  // The band is never shorter than requested nor than the icon or text needs.
  m_bandHeight = std::max(requested, std::max(iconNeed, textNeed));
  return m_bandHeight;
}

void CDialogHeader::CreateInDialog(wxWindow* dialog) {
  if (dialog == nullptr || dialog->GetHandle() == nullptr) return;
  ComputeHeight(m_bandHeight, dialog);
  const wxSize old = dialog->GetSize();
  // Same growth as MoveDialogControls uses: with m_y at 4 and a 41-pixel band the dialog grows by
  // 46; at -1 only by the band's height.
  const int extra = m_y == -1 ? m_bandHeight : m_bandHeight + m_y + 1;
  dialog->SetSize(old.GetWidth(), old.GetHeight() + extra);
  const long border = m_borderStyle == Border3D ? wxBORDER_SIMPLE : wxBORDER_NONE;
  Create(dialog, wxID_ANY, wxDefaultPosition, wxSize(old.GetWidth(), m_bandHeight), border | wxFULL_REPAINT_ON_RESIZE);
  // (-1, -1) tucks the band's own frame under the dialog's edge; -1 is not "default" here.
  SetSize(m_x, m_y, old.GetWidth(), m_bandHeight, wxSIZE_ALLOW_MINUS_ONE);
  // OnPaint fills the whole client area itself, so background erasing is switched off and
  // OnEraseBackground does nothing.
  SetBackgroundStyle(wxBG_STYLE_PAINT);
  Bind(wxEVT_PAINT, &CDialogHeader::OnPaint, this);
  Bind(wxEVT_ERASE_BACKGROUND, &CDialogHeader::OnEraseBackground, this);
  SetMinSize(wxSize(-1, m_bandHeight));
}

void CDialogHeader::MoveDialogControls(wxWindow* dialog) {
  if (dialog == nullptr) return;
  // Uses the height CreateInDialog settled; each call moves the children again.
  const int shift = m_y == -1 ? m_bandHeight : m_bandHeight + m_y + 1;
  for (wxWindow* child : dialog->GetChildren()) {
    if (child == this) continue;
    const wxPoint at = child->GetPosition();
    child->Move(at.x, at.y + shift);
  }
}

wxSize CDialogHeader::DoGetBestSize() const { return wxSize(-1, m_bandHeight); }

void CDialogHeader::OnEraseBackground(wxEraseEvent&) {}

void CDialogHeader::DrawWrapped(wxDC& dc, const wxString& text, const wxRect& rect) const {
  // Word breaking: lines as wide as the rectangle; the last line that fits ends in "...".
  wxArrayString lines;
  for (const wxString& paragraph : wxSplit(text, '\n', '\0')) {
    wxString line;
    for (const wxString& word : wxSplit(paragraph, ' ', '\0')) {
      const wxString candidate = line.empty() ? word : line + " " + word;
      if (!line.empty() && dc.GetTextExtent(candidate).GetWidth() > rect.width) {
        lines.push_back(line);
        line = word;
      } else {
        line = candidate;
      }
    }
    lines.push_back(line);
  }
  const int lineHeight = dc.GetCharHeight();
  int y = rect.y;
  for (size_t i = 0; i < lines.size(); ++i) {
    wxString line = lines[i];
    const bool lastThatFits = y + 2 * lineHeight > rect.GetBottom() + 1 && i + 1 < lines.size();
    if (lastThatFits || dc.GetTextExtent(line).GetWidth() > rect.width) {
      line = wxControl::Ellipsize(line + (lastThatFits ? " ..." : ""), dc, wxELLIPSIZE_END, rect.width);
    }
    const int width = dc.GetTextExtent(line).GetWidth();
    int x = rect.x;
    if (m_alignment == AlignCentre) x = rect.x + (rect.width - width) / 2;
    if (m_alignment == AlignRight) x = rect.GetRight() + 1 - width;
    dc.DrawText(line, x, y);
    y += lineHeight;
    if (lastThatFits) break;
  }
}

void CDialogHeader::OnPaint(wxPaintEvent&) {
  wxPaintDC dc(this);
  MakeFonts();
  const wxRect client = GetClientRect();
  dc.SetBrush(wxBrush(m_background));
  dc.SetPen(*wxTRANSPARENT_PEN);
  dc.DrawRectangle(client);

  const wxColour highlight = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNHIGHLIGHT);
  const wxColour shadow = wxSystemSettings::GetColour(wxSYS_COLOUR_BTNSHADOW);
  if (m_borderStyle == Border3D) {
    dc.SetPen(wxPen(highlight));
    dc.DrawLine(client.GetLeft(), client.GetBottom(), client.GetLeft(), client.GetTop());
    dc.DrawLine(client.GetLeft(), client.GetTop(), client.GetRight(), client.GetTop());
    dc.SetPen(wxPen(shadow));
    dc.DrawLine(client.GetRight(), client.GetTop(), client.GetRight(), client.GetBottom());
    // DrawLine leaves out its end point, so ending one pixel past the left edge includes the
    // bottom-left corner.
    dc.DrawLine(client.GetRight(), client.GetBottom(), client.GetLeft() - 1, client.GetBottom());
  } else if (m_borderStyle == BorderEtchedLine) {
    dc.SetPen(wxPen(shadow));
    // Shadow above highlight on the last two rows gives the etched look; the +1 takes in the last
    // column.
    dc.DrawLine(client.GetLeft(), client.GetBottom() - 1, client.GetRight() + 1, client.GetBottom() - 1);
    dc.SetPen(wxPen(highlight));
    dc.DrawLine(client.GetLeft(), client.GetBottom(), client.GetRight() + 1, client.GetBottom());
  }

  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  if (m_icon.IsOk()) {
    wxBitmap bitmap(m_icon);
    // The icon is scaled to the system large-icon size when its bitmap differs.
    if (bitmap.GetWidth() != m_iconWidth || bitmap.GetHeight() != m_iconHeight) {
      bitmap = wxBitmap(bitmap.ConvertToImage().Scale(m_iconWidth, m_iconHeight, wxIMAGE_QUALITY_HIGH));
    }
    dc.DrawBitmap(bitmap, m_margin, m_margin, true);
  }

  const int leftShift = m_textLeft + (HasIconSpace() ? m_margin + m_iconWidth : 0);
  wxRect title(client.x + leftShift, client.y + m_margin, 0, m_titleHeight);
  int right = client.GetRight() + 1 - m_rightInset - m_margin;
  if (m_alignment == AlignCentre) right -= leftShift;
  title.width = std::max(0, right - title.x);

  if (!m_title.empty()) {
    dc.SetTextForeground(m_titleColour);
    dc.SetFont(m_boldFont);
    wxRect at = title;
    // With no description the title is centred vertically in the band.
    if (m_description.empty()) at.y = m_bandHeight / 2 - m_titleHeight / 2;
    at.height = std::max(at.height, dc.GetCharHeight());
    DrawWrapped(dc, m_title, at);
  }
  if (!m_description.empty()) {
    dc.SetFont(m_normalFont);
    dc.SetTextForeground(m_textColour);
    wxRect text = title;
    if (!m_title.empty() && m_alignment == AlignLeft) {
      text.x += m_indent;
      text.width -= m_indent;
    }
    if (!m_title.empty() && m_alignment == AlignRight) text.width -= m_indent;
    // Below the title, or centred in the band when there is none.
    text.y = title.GetBottom() + 1;
    if (!m_title.empty()) text.y += 2;
    if (m_title.empty() && text.width > 0) {
      const wxSize extent = dc.GetTextExtent(m_description);
      const int lines = (extent.GetWidth() + text.width - 1) / text.width;
      text.y = client.height / 2 - lines * extent.GetHeight() / 2;
    }
    text.height = client.GetBottom() - text.y;
    DrawWrapped(dc, m_description, text);
  }
}
