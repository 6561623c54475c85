// FLTK's key symbols and the game's virtual-key codes, without a server.
// GoogleTest before Xlib (see x11_monitor_test.cpp).
#include <gtest/gtest.h>

#include <FL/Enumerations.H>

#include "platform/x11/x11_window.h"

namespace {

TEST(X11KeyTranslation, Table) {
  struct Case {
    const char* what;
    int fltk, vk;
    // False where another symbol shares this code, so the reverse lookup gives a different symbol,
    // or where there is no code to map back from.
    bool roundTrips;  // the code comes back as this same symbol
  } cases[] = {
      {"Escape closes the game", FL_Escape, plat::vk::Escape, true},
      {"Left", FL_Left, plat::vk::Left, true},
      {"Right", FL_Right, plat::vk::Right, true},
      {"Up", FL_Up, plat::vk::Up, true},
      {"F4", FL_F + 4, plat::vk::F4, true},
      {"F5", FL_F + 5, plat::vk::F5, true},
      {"F8", FL_F + 8, plat::vk::F8, true},
      {"F1, the first of the run", FL_F + 1, 0x70, true},
      {"F24, the last", FL_F + 24, 0x87, true},
      {"a letter: its capital's code", 'q', 'Q', true},
      {"a digit", '7', '7', true},
      {"a keypad digit", FL_KP + '3', 0x63, true},
      {"left Shift", FL_Shift_L, plat::vk::Shift, true},
      {"right Shift: the same code, back as the left one", FL_Shift_R, plat::vk::Shift, false},
      {"right Alt", FL_Alt_R, plat::vk::Menu, false},
      {"keypad Enter is Enter", FL_KP_Enter, 13, false},
      {"no code: a punctuation key", '~', 0, false},
      {"no code: past F24", FL_F + 25, 0, false},
      {"no code: a capital (FLTK gives the unshifted symbol)", 'Q', 0, false},
  };
  for (const Case& c : cases) {
    // Streaming c.what after the check labels any failure with the row that caused it.
    EXPECT_EQ(plat::x11VirtualKey(c.fltk), c.vk) << c.what;
    if (c.roundTrips) {
      EXPECT_EQ(plat::x11FltkKey(c.vk), c.fltk) << c.what;
    }
  }
  // Shift's code maps back to the left Shift symbol, so the right Shift row cannot round-trip.
  EXPECT_EQ(plat::x11FltkKey(plat::vk::Shift), FL_Shift_L);
  // 0x88 is one past F24's code 0x87 in the table, so no FLTK symbol answers it.
  EXPECT_EQ(plat::x11FltkKey(0x88), 0);  // a code with no key
}

// A shortcut is a key code ORed with plat::shortcut modifier bits. The FLTK form is the key's
// symbol ORed with the matching FL_ modifier bits, and 0 stays 0.
TEST(X11KeyTranslation, MenuShortcuts) {
  using plat::shortcut::Alt;
  using plat::shortcut::Ctrl;
  using plat::shortcut::Shift;
  struct Case {
    int shortcut, fltk;
  } cases[] = {
      {0, 0},
      {plat::vk::F5, FL_F + 5},
      {plat::vk::Escape, FL_Escape},
      {'Q' | Ctrl, 'q' | FL_CTRL},
      {plat::vk::F4 | Shift | Alt, (FL_F + 4) | FL_SHIFT | FL_ALT},
      {0x88 | Ctrl, 0},  // a key FLTK has no symbol for: no shortcut at all
  };
  // std::hex prints a failing shortcut in hexadecimal, which keeps the modifier bits readable.
  for (const Case& c : cases) EXPECT_EQ(plat::x11FltkShortcut(c.shortcut), c.fltk) << std::hex << c.shortcut;
}

}  // namespace
