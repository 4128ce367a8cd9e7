/*
 * Draws a square icon of any size: a shield with a white tick on a magenta ground that the mask
 * turns transparent.
 */
#include "console/ConsoleIcon.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>

wxIcon ConsoleIcon(int size) {
  // A shield in the agent's colours, drawn so the program needs no image files.
  wxBitmap bitmap(size, size, 32);
  {
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(255, 0, 255)));  // the mask colour
    dc.Clear();
    // Coordinates are on a 32-unit grid scaled by s; at size 16, s is 0.5 and (29, 7) becomes (14,
    // 3).
    const double s = size / 32.0;
    const wxPoint shield[] = {{int(16 * s), int(2 * s)},  {int(29 * s), int(7 * s)},  {int(27 * s), int(20 * s)},
                              {int(16 * s), int(30 * s)}, {int(5 * s), int(20 * s)},  {int(3 * s), int(7 * s)}};
    dc.SetPen(wxPen(wxColour(20, 60, 120), std::max(1, int(s))));
    dc.SetBrush(wxBrush(wxColour(40, 100, 180)));
    dc.DrawPolygon(6, shield);
    dc.SetPen(wxPen(*wxWHITE, std::max(2, int(3 * s))));
    dc.DrawLine(int(11 * s), int(16 * s), int(15 * s), int(21 * s));
    dc.DrawLine(int(15 * s), int(21 * s), int(22 * s), int(10 * s));
  }
  // The memory DC has gone out of scope here, releasing the bitmap so it can be converted.
  wxImage image = bitmap.ConvertToImage();
  image.SetMaskColour(255, 0, 255);
  wxIcon icon;
  icon.CopyFromBitmap(wxBitmap(image));
  return icon;
}
