#pragma once

#include <QtCore/Qt>

namespace ak {

// The virtual key codes the interface's key handlers compare with, by name,
// and the one mapping from Qt's keys to them.
namespace keycode {
constexpr int A = 0;
constexpr int Z = 6;
constexpr int Equal = 24;
constexpr int Minus = 27;
constexpr int Return = 36;
constexpr int KeypadEnter = 76;
constexpr int Escape = 53;
constexpr int LeftArrow = 123;
constexpr int RightArrow = 124;
constexpr int DownArrow = 125;
constexpr int UpArrow = 126;
constexpr int Unknown = -1;
}  // namespace keycode

// The key code of a Qt key (with the keypad modifier telling the keypad's
// Enter from Return); Unknown for keys the interface does not name.
int keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers);

}  // namespace ak
