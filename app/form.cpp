#include "app/form.h"

#include <ctime>
#include <exception>
#include <iterator>

#include "gfx/sprites.h"

using plat::vk::F4;
using plat::vk::F5;
using plat::vk::F8;

const char* const ApplicationTitle = "deskball";

// The menu bar. Level 0 sits on the bar, level 1 in the "&file" drop-down.
const plat::MenuItem MainMenu1[] = {
    //  id          level  caption        shortcut  enabled  command
    {file1,         0,     "&file",       0,        true,    false},
    {run1,          1,     "&run",        F5,       true,    true},
    {refresh1,      1,     "r&efresh",    F4,       true,    true},
    {setbgcolor1,   1,     "set bg&color", F8,      true,    true},
    {N1,            1,     "-",           0,        true,    false},
    {quit1,         1,     "&quit  ESC",  0,        true,    true},
    {ba1,           0,     "ba",          0,        false,   false},
};
const int MainMenu1Count = static_cast<int>(std::size(MainMenu1));

// A client area 101 pixels wide, 44 high until the constructor places the
// window with none; where the backend draws the menu bar itself, 25 high.
const plat::WindowLayout Form1Layout = {101, 44, 25};

namespace {

// The game's variables: one record for the whole run, module-level and not a
// member of the form. The form hands it to the core in its Playfield and
// reads and writes it there too (field_.s), so there is one way to it.
game::GameState gameState;

// What each command runs.
struct Command {
  int id;
  void (TForm1::*onClick)();
};
constexpr Command Commands[] = {
    {run1, &TForm1::run1Click},
    {refresh1, &TForm1::refresh1Click},
    {setbgcolor1, &TForm1::setbgcolor1Click},
    {quit1, &TForm1::quit1Click},
};

// What the keys do; modifiers are ignored (Shift+Left is Left). The function
// keys act through their menu shortcuts, not here.
struct KeyBinding {
  int key;
  int32_t game::GameState::*held;  // the flag an arrow holds, or null
  bool closes;
};
constexpr KeyBinding Keys[] = {
    //  key                 held flag                      closes
    {plat::vk::Escape, nullptr,                          true},
    {plat::vk::Left,   &game::GameState::leftHeld,       false},
    {plat::vk::Right,  &game::GameState::rightHeld,      false},
};

const KeyBinding* bindingOf(int key) {
  for (const KeyBinding& k : Keys)
    if (k.key == key) return &k;
  return nullptr;
}

}  // namespace

void TTimer::arm(int ms) {
  interval_ = ms;
  enabled_ = true;
  host_.setTimer(interval_, enabled_);
}

void TTimer::setEnabled(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  host_.setTimer(interval_, enabled_);
}

TForm1::TForm1(plat::Host& host, std::unique_ptr<game::Random> random)
    : Image1(host.screen().format()),
      Image2(host.screen().format()),
      Timer1(host),
      Image3(host.screen().format()),
      host_(host),
      random_(random ? std::move(random)
                     : std::make_unique<game::ClockRandom>(static_cast<uint32_t>(std::time(nullptr)))),
      field_{gameState, Image1, Image2, Image3, *this, *random_} {
  // The components, as the form's layout makes them: the window with its
  // menu, and the timer, armed from here on (its ticks arrive once the
  // message loop runs).
  host_.createWindow(Form1Layout, MainMenu1, MainMenu1Count, *this);
  try {
    Timer1.arm(game::TimerInterval);

    // A fresh game state, as at program start; the random source was seeded
    // above.
    game::GameState& s = field_.s;
    s = game::GameState{};
    s.screenDC = &host_.screen();
    s.screenWidth = s.screenDC->width();
    s.screenHeight = s.screenDC->height();
    Image1.setWidth(s.screenWidth);
    Image1.setHeight(s.screenHeight);
    Image3.setWidth(gfx::SheetWidth);
    Image3.setHeight(gfx::SheetHeight);
    gfx::paintSpriteSheet(Image3);

    s.gameSetUp = 0;
    s.paddleX = 0;
    NewGame();

    host_.placeWindow(0, 8, 0);
  } catch (...) {
    // The caller shows the failure in a modal box, whose loop would
    // otherwise go on delivering ticks to this half-made form.
    detach();
    throw;
  }
}

TForm1::~TForm1() { detach(); }

void TForm1::detach() {
  Timer1.setEnabled(false);
  host_.destroyWindow();
}

void TForm1::NewGame() { game::NewGame(field_); }
void TForm1::BreakBlock(int col, int row) { game::BreakBlock(field_, col, row); }
void TForm1::Timer1Timer() { game::Timer1Timer(field_); }

void TForm1::FormKeyDown(int key) {
  const KeyBinding* k = bindingOf(key);
  if (!k) return;
  if (k->closes) Close();
  if (k->held) field_.s.*(k->held) = 1;
}

void TForm1::FormKeyUp(int key) {
  const KeyBinding* k = bindingOf(key);
  if (k && k->held) field_.s.*(k->held) = 0;
}

// A new game from the screen as it is now, with the window off it. When the
// new game cannot be set up the user is told, and the window comes back
// either way: it is the only way to quit or try again.
void TForm1::run1Click() {
  host_.setVisible(false);
  try {
    NewGame();
  } catch (const std::exception& e) {
    showError(e);
  }
  host_.setVisible(true);
}

// The window covers the screen for a moment, so the desktop repaints over
// what the game drew; the game itself goes on untouched.
void TForm1::refresh1Click() {
  host_.setWindowState(plat::WindowState::Maximized);
  host_.setWindowState(plat::WindowState::Normal);
  host_.repaintDesktop();
}

void TForm1::quit1Click() { Close(); }

// Stop, and take the snapshot's colour under the cursor as the background of
// the next game. Outside the snapshot that is the invalid colour, with which
// every scanned cell of the next game is a block.
void TForm1::setbgcolor1Click() {
  Timer1.setEnabled(false);
  const gfx::Point p = host_.cursorPos();
  field_.s.backgroundColor = Image1.pixel(p.x, p.y);
  setStatus(game::hex6(field_.s.backgroundColor));
}

// Maximised on its way out, so the windows beneath repaint the whole area.
void TForm1::FormClose() { host_.setWindowState(plat::WindowState::Maximized); }

void TForm1::Close() {
  if (closing_) return;
  closing_ = true;
  FormClose();
  host_.quit();
}

void TForm1::setCaption(const std::string& text) {
  host_.setCaption(text);
}

void TForm1::setStatus(const std::string& text) { host_.setMenuCaption(ba1, text); }

void TForm1::messageBox(const std::string& text, const std::string& caption) {
  host_.messageBox(text, caption);
}

void TForm1::showError(const std::exception& e) { host_.errorBox(std::string(e.what()) + ".", ApplicationTitle); }

template <class F>
void TForm1::guarded(F&& handler) {
  try {
    handler();
  } catch (const std::exception& e) {
    showError(e);
  }
}

void TForm1::onTimer() {
  guarded([this] { Timer1Timer(); });
}

// A key is the game's when the key table binds it, whatever its handler
// then does.
bool TForm1::onKeyDown(int key) {
  guarded([this, key] { FormKeyDown(key); });
  return bindingOf(key) != nullptr;
}

bool TForm1::onKeyUp(int key) {
  guarded([this, key] { FormKeyUp(key); });
  return bindingOf(key) != nullptr;
}

// A command may draw (a new game wipes the last one's sprites off the
// screen): what it drew is sent when it ends, not with the next tick, which
// may never come once the game is stopped. Key handlers draw nothing.
void TForm1::onMenu(int id) {
  guarded([this, id] {
    for (const Command& c : Commands)
      if (c.id == id) (this->*c.onClick)();
  });
  host_.screen().flush();
}

void TForm1::onCloseRequest() {
  guarded([this] { Close(); });
}
