#pragma once

#include <QtCore/QString>
#include <memory>

// A pending redirect: where the core asked the call to go (a dial string),
// the name to show for it and the context the new call carries. The event
// dispatcher keeps one from the core's redirect request and hands a copy to
// the call manager when the line ends redirected. Values only; any thread.
namespace bridge {

class MakeCallHelper {
public:
    using Ref = std::shared_ptr<const MakeCallHelper>;

    MakeCallHelper(const QString& dialString, const QString& context)
        : dialString_(dialString), ctx_(context) {}
    MakeCallHelper(const QString& dialString, const QString& displayName, const QString& context)
        : dialString_(dialString), displayName_(displayName), ctx_(context) {}
    // A copy of another record; from none, an empty dial string and context
    // (display name null).
    static MakeCallHelper copyOf(const MakeCallHelper* other);

    const QString& dialString() const { return dialString_; }
    const QString& displayName() const { return displayName_; }
    const QString& ctx() const { return ctx_; }
    // "MakeCallHelper dialString=<..> displayName=<..> ctx=<..>", "(null)"
    // for a null display name.
    QString description() const;

private:
    QString dialString_;
    QString displayName_;
    QString ctx_;
};

}  // namespace bridge
