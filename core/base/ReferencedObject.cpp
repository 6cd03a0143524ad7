#include "base/ReferencedObject.h"

void ReferencedObject::destroy() {
    beforeDestroy();
    delete this;
}
