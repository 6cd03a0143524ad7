#include "conference/ConferenceLayoutMetadata.h"

#include "conference/detail/ConferenceJsonRead.h"

namespace {

// A rectangle's four members; each that is no number reads -1.
LayoutRect rectFrom(const JSON_object& object) {
    LayoutRect rect{-1, -1, -1, -1};
    conference_json::readInt(object, "x0", rect.x0);
    conference_json::readInt(object, "y0", rect.y0);
    conference_json::readInt(object, "x1", rect.x1);
    conference_json::readInt(object, "y1", rect.y1);
    return rect;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const LayoutRect& rect) {
    return out << "[( " << rect.x0 << "," << rect.y0 << " )( " << rect.x1 << "," << rect.y1
               << " )]";
}

ConferenceLayoutMetadata::ConferenceLayoutMetadata(const UniStrAbstract& text) : text_(text) {
    if (!root_.fromText(text_.c_str(), text_.length())) {
        root_.clear();
        errorText_ = kInvalidJsonText;
        return;
    }
    conference_json::readInt(root_, "version", version_);
    const JSON_object* layout = conference_json::objectOf(root_, "layout");
    if (layout == nullptr) {
        errorText_ = kMissingLayoutText;
        return;
    }
    layout_ = *layout;
    const JSON_object* boundary = conference_json::objectOf(layout_, "boundary");
    if (boundary == nullptr) {
        errorText_ = kMissingBoundaryText;
        return;
    }
    boundary_ = *boundary;
    const JSON_array* viewports = conference_json::arrayOf(layout_, "viewports");
    if (viewports == nullptr) {
        errorText_ = kMissingViewportsText;
        return;
    }
    viewports_ = *viewports;
    valid_ = true;
}

LayoutRect ConferenceLayoutMetadata::getBoundary() const {
    return valid_ ? rectFrom(boundary_) : LayoutRect{};
}

int ConferenceLayoutMetadata::getViewportCount() const {
    return valid_ ? viewports_.getCount() : 0;
}

const JSON_object* ConferenceLayoutMetadata::viewportAt(int index) const {
    if (!valid_ || index < 0 || index >= viewports_.getCount()) return nullptr;
    return static_cast<const JSON_object*>(
        viewports_.getElement(index, JSON_abstract::TYPE_OBJECT));
}

bool ConferenceLayoutMetadata::isSelfViewport(int index) const {
    const JSON_object* viewport = viewportAt(index);
    bool self = false;
    return viewport != nullptr && conference_json::readBool(*viewport, "self", self) && self;
}

LayoutRect ConferenceLayoutMetadata::viewportRect(int index, const char* member) const {
    const JSON_object* viewport = viewportAt(index);
    if (viewport == nullptr) return LayoutRect{};
    const JSON_object* rect = conference_json::objectOf(*viewport, member);
    return rect != nullptr ? rectFrom(*rect) : LayoutRect{-1, -1, -1, -1};
}

LayoutRect ConferenceLayoutMetadata::getViewportBoundary(int index) const {
    return viewportRect(index, "boundary");
}

LayoutRect ConferenceLayoutMetadata::getViewportImage(int index) const {
    return viewportRect(index, "image");
}

UniStr ConferenceLayoutMetadata::dataSourceText(int index, const char* member) const {
    UniStr text;
    const JSON_object* viewport = viewportAt(index);
    if (viewport == nullptr) return text;
    const JSON_object* source = conference_json::objectOf(*viewport, "dataSource");
    if (source != nullptr) conference_json::readString(*source, member, text);
    return text;
}

UniStr ConferenceLayoutMetadata::getDataSourceType(int index) const {
    return dataSourceText(index, "type");
}

UniStr ConferenceLayoutMetadata::getDataSourceId(int index) const {
    return dataSourceText(index, "id");
}

UniStr ConferenceLayoutMetadata::getDataSourceContent(int index) const {
    return dataSourceText(index, "content");
}
