#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <optional>

// What a second start of the program hands the running one: its URL (empty
// when it was started without one), as UTF-8 ended by one line feed.
//
//   message = *url-char LF        at most MAX_BYTES bytes, LF included
//
// The URL may hold no control character (a line end inside would split the
// message), and must be well-formed UTF-8. Anything else is refused whole;
// the running instance then does nothing with it.
namespace launch {

constexpr qsizetype MAX_BYTES = 4096 + 1;

// The message for a URL; none when the URL cannot travel (too long, a
// control character in it).
std::optional<QByteArray> encode(const QString& url);

// The URL of a complete message; none when the bytes are no message.
std::optional<QString> decode(const QByteArray& bytes);

}  // namespace launch
