#pragma once

#include <QtCore/QString>
#include <QtCore/QVariant>
#include <QtCore/QVariantList>
#include <QtCore/QVariantMap>
#include <optional>

class QFont;
class QWidget;

namespace kit {

// Small string, collection, file and application helpers the whole interface
// calls. Decoded JSON is held as QVariant trees (QVariantMap, QVariantList,
// strings, numbers, booleans), as the foundation layer holds property lists.
//
// The typed reads, `md5String` and the pure string helpers keep no state and
// run on any thread; the rest runs on the main thread.
namespace KvExtras {

// Without leading and trailing white space and line ends.
QString trim(const QString& text);
// `trim` of the text; a null text stays null.
QString trimmedStringFromString(const QString& text);
// Case-sensitive; an empty substring is never found.
bool containsSubstring(const QString& text, const QString& substring);
// Percent-escapes (upper-case hex of each UTF-8 byte) every character that is
// not legal in a URL (space, '"', '<', '>', '{', '}', '|', '\', '^', '`',
// control and non-ASCII characters), then "&", "=" and "?" as well, so that
// the result stands as one value in a query string. '%' and '#' stay.
QString stringByFullyEscapingForURL(const QString& text);
// MD5 of the UTF-8 bytes up to the first zero byte, 32 upper-case hex digits.
QString md5String(const QString& text);
// True when the integer read from the start of the text (white space, an
// optional sign, digits) is not 0: "12ab" yes; "0", "abc", "" no.
bool isNumeric(const QString& text);
// The width of the text in the application font plus 10 points.
int systemWidth(const QString& text);

// The element at the index, or an invalid QVariant past the end.
QVariant objectAtIndexSafely(const QVariantList& list, qsizetype index);
// Equal counts and every element of `list` found (by equality) in `other`;
// duplicates are not counted.
bool similarToArray(const QVariantList& list, const QVariantList& other);

// The typed reads of a decoded dictionary: the value when it has the kind,
// else nothing. A missing key gives nothing silently; a value of another kind
// also logs "<key> is not a <kind>, obj=<value>" with the method's name, on
// the main thread through the kit's host, on any other thread straight to
// the interface's log.
std::optional<QVariantList> arrayForKey(const QVariantMap& map, const QString& key);
std::optional<QVariantMap> dictionaryForKey(const QVariantMap& map, const QString& key);
// Integers, floating-point numbers and booleans.
std::optional<QVariant> numberForKey(const QVariantMap& map, const QString& key);
std::optional<QString> stringForKey(const QVariantMap& map, const QString& key);

// JSON text, pretty-printed or compact. A value JSON cannot hold (NaN, an
// infinity, a type other than map, list, string, number, boolean or null)
// fails: "jsonStringWithPrettyPrint: error: <why>" is logged and "{}"
// returned, for lists as for maps.
QString jsonStringWithPrettyPrint(const QVariantMap& map, bool pretty);
QString jsonStringWithPrettyPrint(const QVariantList& list, bool pretty);

// A new folder named by a UUID in the system's temporary folder; null when it
// cannot be made.
QString createTemporaryDirectory();
// The path of `name` (a UUID when null or empty) in a new temporary folder;
// the file itself is not made. Null when the folder cannot be made.
QString createTemporaryFile(const QString& name = QString());

// A process name with every space replaced by a no-break space.
QString displayableName(const QString& processName);
// `displayableName` of the application's name, computed once and kept.
QString displayableAppName();

// The application as a login item of the desktop session: an autostart
// entry that starts this program with the argument "hidden" (the entry stays
// enabled; the program starts without showing its window). Setting the state
// it already has does nothing; failures leave the entries as they were.
constexpr const char* LOGIN_HIDDEN_ARGUMENT = "hidden";
bool launchAtLogin();
void setLaunchAtLogin(bool on);

// The title-bar accessory: the window manager owns the title bar, so the
// view goes into a strip at the top of the window's content, at x with its
// own width and the strip's height. When x is greater than half the
// window's width the view keeps its distance to the right edge as the window
// is resized, else (exactly half included) its distance to the left edge.
enum class AccessoryPin { Left, Right };
AccessoryPin addViewToTitleBar(QWidget* window, QWidget* view, int x, int stripHeight);

}  // namespace KvExtras

}  // namespace kit
