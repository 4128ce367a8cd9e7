// The console's icon (icon 128): the sheet's, the pages' and the band's.
#pragma once

#include <wx/icon.h>

[[nodiscard]] wxIcon ConsoleIcon(int size);
