#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// One clickable zone on the far party's video picture, defined by the far end
// through the in-call text protocol ZIVO ("ScreenZone" commands). Corners are
// fractions of the picture's width and height; a click inside an enabled zone
// sends the zone's DTMF key.
class ZIVOZone : public ReferencedObject {
public:
    // Does not validate; see isValid(). key is stored upper-cased (0: none).
    ZIVOZone(int id, char key, const char* tooltip, double x, double y, double width,
             double height);

    // Sets key, tooltip and corners (not id, not enabled); answers isValid().
    // The fields stay updated when the result is false.
    bool update(char key, const char* tooltip, double x, double y, double width, double height);
    // Corners inside the picture with a positive size, and key 0 or one of
    // '0'-'9', 'A'-'F'.
    bool isValid() const;
    // Enabled and x1 <= x < x2 and y1 <= y < y2.
    bool contains(double x, double y) const;
    // "id_=%4d, %3s, x1_=%f, y1_=%f, x2_=%f, y2_=%f, DTMF=%c, tooltip_=[...]".
    UniStr toString() const;

    int getId() const { return id_; }
    char getKey() const { return key_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const UniStr& getTooltip() const { return tooltip_; }
    double getX1() const { return x1_; }
    double getY1() const { return y1_; }
    double getX2() const { return x2_; }
    double getY2() const { return y2_; }

private:
    void assign(char key, const char* tooltip, double x, double y, double width, double height);

    int id_;
    char key_ = 0;
    double x1_ = 0;
    double y1_ = 0;
    double x2_ = 0;
    double y2_ = 0;
    bool enabled_ = true;
    UniStr tooltip_;
};
