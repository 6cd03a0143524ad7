#include "base/object/ReferencedObject.h"

void ReferencedObject::destroy() {
    beforeDestroy();
    delete this;
}
