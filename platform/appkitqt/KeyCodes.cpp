#include "KeyCodes.h"

namespace ak {

int keyCodeFromQt(int qtKey, Qt::KeyboardModifiers modifiers) {
    switch (qtKey) {
        case Qt::Key_A:
            return keycode::A;
        case Qt::Key_Z:
            return keycode::Z;
        case Qt::Key_Equal:
            return keycode::Equal;
        case Qt::Key_Minus:
            return keycode::Minus;
        case Qt::Key_Return:
            return keycode::Return;
        case Qt::Key_Enter:
            return (modifiers & Qt::KeypadModifier) ? keycode::KeypadEnter : keycode::Return;
        case Qt::Key_Escape:
            return keycode::Escape;
        case Qt::Key_Left:
            return keycode::LeftArrow;
        case Qt::Key_Right:
            return keycode::RightArrow;
        case Qt::Key_Down:
            return keycode::DownArrow;
        case Qt::Key_Up:
            return keycode::UpArrow;
        default:
            return keycode::Unknown;
    }
}

}  // namespace ak
