// Renders each page of the console's sheet, and the crash dialog, to a PNG (for the
// README): a sample program folder, the sheet shown on the X server of $DISPLAY, each page
// captured from the screen with ImageMagick's import.
// Usage: console_render_pages OUTPUT_FOLDER
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <wx/bookctrl.h>

#include "agent/intake/StateFile.h"
#include "config/KestavoConfig.h"
#include "console/ConsoleContext.h"
#include "console/ErrorDlg.h"
#include "console/ReportsPage.h"
#include "console/TSRSheet.h"
#include "console/tests/GuiSession.h"
#include "platform/host.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/service_control.h"
#include "platform/thread.h"
#include "platform/run_program.h"

namespace {

// Lets the toolkit run for `ms`.
void Pump(uint32_t ms) { (void)PumpUntil([] { return false; }, ms); }

// The toolkit cannot read back what GTK drew on the screen, so the X server's own image
// of the window's rectangle is taken (ImageMagick's import).
bool Capture(wxWindow* window, const std::string& path) {
  const wxRect rect = window->GetScreenRect();
  char geometry[64];
  std::snprintf(geometry, sizeof(geometry), "%dx%d+%d+%d", rect.width, rect.height, rect.x, rect.y);
  platform::ProgramResult result;
  const uint32_t rc =
      platform::RunProgram({"/usr/bin/import", "-window", "root", "-crop", geometry, "+repage", path}, {}, &result);
  if (rc != 0 || result.exit_code != 0) std::fprintf(stderr, "import: %u %s", rc, result.errors.c_str());
  return rc == 0 && result.exit_code == 0;
}

// A program folder as an administrator would find it: settings and a state file.
std::string SampleProgramFolder() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestavo-console-screens";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  KestavoConfigXML config((dir / "KestavoConfig.xml").string());
  config.m_IP = "192.0.2.10";
  config.m_Port = 4500;
  config.m_BindIP = "10.0.0.5";
  config.m_SecKey = "E7D90F68A1B2C3D4";  // the longest secret: 16 masked dots must fit
  config.m_Timeout = 5;
  config.m_Retries = 3;
  config.m_bVerbose = true;
  (void)config.Save();
  ConnMgrStats stats{1842, 1203, 639, 0, 2, 4, 50000, 3, 0, 1835};
  (void)WriteStateFile((dir / kStateFileName).string(), stats);
  std::ofstream(dir / "ZRKestavo.log") << "Kestavo Service started\n";
  std::filesystem::create_directories(dir / "tmp");
  return dir.string() + "/";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  const std::string output = argv[1];
  int one = 1;  // the output folder is no toolkit option
  return RunInToolkitSession(one, argv, [&] {
    int rc = 0;
    ConsoleContext context;
    context.programDir = SampleProgramFolder();
    auto registry = platform::MakeSystemRegistry();
    auto host = platform::MakeSystemHostInfo();
    LoadCurrentConfig(*registry, *host, context.ConfigPath());
    context.registry = registry.get();
    context.host = host.get();
    platform::SystemNamedEvents namedEvents;
    context.namedEvents = &namedEvents;
    auto services = platform::MakeServiceControl();  // the script points it at an empty folder
    context.services = services.get();
    auto* sheet = new CTSRSheet(nullptr, context, SheetPages::All);
    sheet->Show();
    Pump(500);
    wxBookCtrlBase* book = sheet->GetBookCtrl();
    for (size_t i = 0; i < book->GetPageCount(); ++i) {
      book->SetSelection(i);
      Pump(1500);  // the Stats page waits one second for the agent
      const std::string path = output + "/console-" + book->GetPageText(i).Lower().ToStdString() + ".png";
      if (!Capture(sheet, path)) {
        std::fprintf(stderr, "could not write %s\n", path.c_str());
        rc = 1;
      } else {
        std::printf("%s\n", path.c_str());
      }
    }
    // The crash dialog, as the first start after a crash shows it over the sheet.
    std::ofstream(context.programDir + "KestavoCrash.dmp") << "sample crash dump\n";
    {
      // Gone before the sheet, which would otherwise destroy it as its child.
      CErrorDlg crash(sheet, context, context.programDir + "tmp/");
      crash.m_onShown = [&](CErrorDlg& shown) {
        Pump(500);
        const std::string path = output + "/console-crash-dialog.png";
        if (!Capture(&shown, path)) {
          std::fprintf(stderr, "could not write %s\n", path.c_str());
          rc = 1;
        } else {
          std::printf("%s\n", path.c_str());
        }
        shown.EndModal(wxID_CANCEL);
      };
      if (crash.FindCrashDump()) crash.ShowCrashReport(*sheet->ReportsPage());
    }
    sheet->Destroy();
    Pump(100);
    return rc;
  });
}
