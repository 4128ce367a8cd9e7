// A white band across the top of a dialog with an icon, a bold title and a description
// (the crash dialog's header).
#pragma once

#include <wx/font.h>
#include <wx/icon.h>
#include <wx/window.h>

class CDialogHeader : public wxWindow {
 public:
  enum Alignment { AlignLeft = 0, AlignCentre = 1, AlignRight = 2 };
  enum BorderStyle { BorderNone = 0, BorderEtchedLine = 1, Border3D = 2 };

  CDialogHeader();

  // Stores the three; repaints when the band exists.
  void SetHeaderData(const wxIcon& icon, const wxString& title, const wxString& description);
  // Makes the band a child of `dialog` at (x, y), as wide as the dialog, and grows the
  // dialog by the band's height. The band then also asks for that height in a sizer.
  void CreateInDialog(wxWindow* dialog);
  // Moves every other child of `dialog` down by the band's height (dialogs laid out by
  // position; a dialog with a sizer puts the band at the top of it instead).
  void MoveDialogControls(wxWindow* dialog);
  // Raises the band height to what the icon and texts need for `dialog`'s width.
  int ComputeHeight(int requested, wxWindow* dialog);

  [[nodiscard]] int BandHeight() const { return m_bandHeight; }
  [[nodiscard]] const wxString& Title() const { return m_title; }
  [[nodiscard]] const wxString& Description() const { return m_description; }

  // Settings that the band's users may change before CreateInDialog.
  void SetAlignment(Alignment alignment) { m_alignment = alignment; }
  void SetBorderStyle(BorderStyle style) { m_borderStyle = style; }

 protected:
  wxSize DoGetBestSize() const override;

 private:
  void OnPaint(wxPaintEvent& event);
  void OnEraseBackground(wxEraseEvent& event);
  void MakeFonts();
  [[nodiscard]] bool HasIconSpace() const { return m_icon.IsOk() || m_reserveIconSpace; }
  // Draws `text` into `rect` with the band's alignment, breaking at words and ending in
  // an ellipsis when it does not fit.
  void DrawWrapped(wxDC& dc, const wxString& text, const wxRect& rect) const;

  int m_x = -1, m_y = -1;
  int m_titleHeight = 15;
  int m_textHeight = 13;
  int m_bandHeight = 60;
  int m_iconWidth, m_iconHeight;  // the system's large-icon size
  int m_edgeWidth;                // kept, not used for layout
  int m_rightInset = 1;
  int m_margin = 5;
  int m_textLeft = 10;
  int m_indent = 10;
  int m_alignment = AlignLeft;
  bool m_boldFontMade = false, m_normalFontMade = false;
  bool m_reserveIconSpace = true;
  int m_borderStyle = Border3D;
  wxIcon m_icon;
  wxFont m_boldFont, m_normalFont;
  wxString m_title, m_description;
  wxColour m_background, m_titleColour, m_textColour;
};
