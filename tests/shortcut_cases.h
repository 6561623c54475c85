// The menu's shortcut rule as a table of key presses, shared by the rule's
// own test and the Windows backend's, whose accelerators must agree with it.
#pragma once

#include "platform/host.h"

struct ShortcutCase {
  int shortcut;   // the item's shortcut value
  int key;        // the key pressed
  int modifiers;  // held with it: shortcut::Shift/Ctrl/Alt bits
  bool acts;      // whether the item's command runs
};

inline constexpr ShortcutCase ShortcutCases[] = {
    //  shortcut                                            key   modifiers                                            acts
    {116,                                                   116, 0,                                                    true},
    {116,                                                   116, plat::shortcut::Shift,                                false},
    {116,                                                   116, plat::shortcut::Ctrl,                                 false},
    {116,                                                   116, plat::shortcut::Alt,                                  false},
    {116,                                                   116, plat::shortcut::Shift | plat::shortcut::Ctrl,         false},
    {116,                                                   115, 0,                                                    false},
    {'Q' | plat::shortcut::Ctrl,                            'Q', plat::shortcut::Ctrl,                                 true},
    {'Q' | plat::shortcut::Ctrl,                            'Q', 0,                                                    false},
    {'Q' | plat::shortcut::Ctrl,                            'Q', plat::shortcut::Ctrl | plat::shortcut::Shift,         false},
    {115 | plat::shortcut::Shift | plat::shortcut::Alt,     115, plat::shortcut::Shift | plat::shortcut::Alt,          true},
    {115 | plat::shortcut::Shift | plat::shortcut::Alt,     115, plat::shortcut::Alt,                                  false},
    {115 | plat::shortcut::Shift | plat::shortcut::Alt,     115, plat::shortcut::Shift | plat::shortcut::Ctrl | plat::shortcut::Alt, false},
};
