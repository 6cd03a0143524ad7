#pragma once

#include <QtCore/QString>

namespace bridge {

// The dial-string cleaner: white space and line ends off both ends; a number
// that then begins with "+" keeps only the digits, "+", "*", "#" and ",".
// Numbers are compared in this form.
QString stripDialStringJunk(const QString& dialString);

}  // namespace bridge
