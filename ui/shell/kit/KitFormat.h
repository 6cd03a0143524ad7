#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace kit {

// Fills a format text of the interface ("Today, %@", "%ld seconds", "%2$@ of
// %1$@") with argument texts: each conversion specifier, in order or by its
// position, stands for that argument, whatever its kind; "%%" is a '%'. The
// translations reaching here passed the format check against their keys, so
// the arguments are those the key reads. A specifier without an argument
// stays as written.
QString fillFormat(const QString& format, const QStringList& arguments);

}  // namespace kit
