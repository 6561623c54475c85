// deskball: a bat-and-ball game played on the desktop itself.
//
// The entry: open the platform, build the one form (which snapshots the
// screen and sets up the first game before its window shows), run the
// message loop until the form closes. A failure at start-up is shown in the
// error box (or, with no platform to show one, wherever the platform can)
// and ends the program with exit code 1; a signal that closed the game gives
// 128 + its number.
#include <exception>
#include <string>

#include "app/form.h"
#include "platform/host.h"

int main() {
  std::unique_ptr<plat::Host> host;
  try {
    host = plat::createHost();
  } catch (const std::exception& e) {
    plat::showStartupError(std::string(e.what()) + ".", ApplicationTitle);
    return 1;
  }
  try {
    TForm1 Form1(*host);
    host->run();
  } catch (const std::exception& e) {
    // The form is gone and has taken its window and timer with it; the
    // error display also writes the text to the terminal, where there is one.
    host->errorBox(std::string(e.what()) + ".", ApplicationTitle);
    // A signal may have cut the start short: its code, not a failure's.
    return host->exitStatus() ? host->exitStatus() : 1;
  }
  return host->exitStatus();
}
