#include "gui/toolkit/GuiComponent.h"

#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Guards every component's tree-lock pointer. A leaf: held only to copy or
// switch a pointer, never while waiting for a tree's lock.
std::mutex g_guiTreeLinkMutex;

// The tree locks that GuiComponent::lock took on this thread, so that the
// matching unlock releases that lock even after the component joined another
// tree.
struct GuiHeldComponentLock {
    const GuiComponent* component;
    GuiTreeLockPtr treeLock;
};
thread_local std::vector<GuiHeldComponentLock> tl_guiHeldComponentLocks;

// The room the list of children that the pointer left starts with.
constexpr size_t kLeftChildrenReserve = 32;

bool isPointerMotion(int type) {
    return type == GuiEvent::MOUSE_POS || type == GuiEvent::MOUSE_LEAVE;
}

}  // namespace

// Holds the tree lock taken for one component and unlocks that same lock.
class GuiComponent::TreeGuard {
public:
    explicit TreeGuard(const GuiComponent& component) : treeLock_(component.acquireTreeLock()) {}
    ~TreeGuard() { treeLock_->unlock(); }
    TreeGuard(const TreeGuard&) = delete;
    TreeGuard& operator=(const TreeGuard&) = delete;

    const GuiTreeLockPtr& held() const { return treeLock_; }

private:
    GuiTreeLockPtr treeLock_;
};

const char* GuiComponent::getTypeName(int type) {
    switch (type) {
        case GUI_TYPE_WIN:
            return "WIN";
        case GUI_TYPE_BUTTON:
            return "BUTTON";
        default:
            return "[GUITYPE_UNKNOWN]";
    }
}

GuiComponent::GuiComponent(int type) : type_(type), treeLock_(std::make_shared<GuiTreeLock>()) {}

GuiComponent::~GuiComponent() {
    detachChildrenOnDestroy();
}

GuiTreeLockPtr GuiComponent::currentTreeLock() const {
    std::lock_guard<std::mutex> link(g_guiTreeLinkMutex);
    return treeLock_;
}

GuiTreeLockPtr GuiComponent::acquireTreeLock() const {
    // The pointer only changes under the old lock, so once the lock taken is
    // still the component's it stays so until released.
    for (;;) {
        GuiTreeLockPtr treeLock = currentTreeLock();
        treeLock->lock();
        if (currentTreeLock() == treeLock) return treeLock;
        treeLock->unlock();
    }
}

void GuiComponent::adoptTreeLock(const GuiTreeLockPtr& treeLock) {
    {
        std::lock_guard<std::mutex> link(g_guiTreeLinkMutex);
        treeLock_ = treeLock;
    }
    for (GuiComponent* child : children_) child->adoptTreeLock(treeLock);
}

void GuiComponent::setListener(GuiListener* listener) {
    TreeGuard guard(*this);
    listener_ = listener;
}

GuiListener* GuiComponent::getListener() {
    TreeGuard guard(*this);
    return listener_;
}

UniStr GuiComponent::toString() {
    const UniStr name = getName();
    UniStr text(getTypeName(type_));
    text += "_\"";
    text += name;
    char address[32];
    std::snprintf(address, sizeof address, "\"_0x%p", static_cast<const void*>(this));
    text += address;
    return text;
}

bool GuiComponent::acceptsEvent(const GuiEvent& event) {
    (void)event;
    return true;
}

bool GuiComponent::hitTest(const GuiEvent& event) {
    if (event.type & GuiEvent::kWindowStateTypes) return true;
    TreeGuard guard(*this);
    const double ax = getAbsoluteX();
    const double ay = getAbsoluteY();
    const double right = ax + width_;
    const double bottom = ay + height_;
    const double eventRight = event.x + event.width;
    const double eventBottom = event.y + event.height;
    const bool insideEvent =
        event.x <= ax && right < eventRight && event.y <= ay && bottom < eventBottom;
    const bool eventInside = ax <= event.x && event.x < right && eventRight < right &&
                             ay <= event.y && event.y < bottom && eventBottom < bottom;
    // For a point (no extent) this is ax <= x < ax + width and likewise in y.
    return insideEvent || eventInside;
}

bool GuiComponent::onParentChanging(GuiComponent* newParent) {
    (void)newParent;
    return false;
}

bool GuiComponent::applyVisible(bool show) {
    (void)show;
    return false;
}

double GuiComponent::getAlpha() {
    return 1.0;
}

UniStr GuiComponent::getName() {
    TreeGuard guard(*this);
    return name_;
}

void GuiComponent::setName(const char* name) {
    TreeGuard guard(*this);
    name_ = name ? name : "";
}

void GuiComponent::setName(const UniStrAbstract& name) {
    TreeGuard guard(*this);
    name_ = name;
}

UniRef<GuiComponent> GuiComponent::getParent() {
    TreeGuard guard(*this);
    return UniRef<GuiComponent>(parent_);
}

UniRef<GuiComponent> GuiComponent::findAncestor(int type) {
    UniRef<GuiComponent> parent = getParent();
    if (!parent) return nullptr;
    if (parent->getType() == type) return parent;
    return parent->findAncestor(type);
}

bool GuiComponent::setParent(GuiComponent* parent) {
    if (parent && (parent->getAcceptedChildTypes() & type_) == 0) return false;
    return relinkTo(parent, true);
}

bool GuiComponent::relinkTo(GuiComponent* newParent, bool askConsent) {
    GuiTreeLockPtr mine;
    GuiTreeLockPtr theirs;
    for (;;) {
        mine = currentTreeLock();
        theirs = newParent ? newParent->currentTreeLock() : mine;
        if (!GuiTreeLock::lockPair(*mine, *theirs)) return false;
        if (currentTreeLock() == mine && (!newParent || newParent->currentTreeLock() == theirs)) {
            break;
        }
        // One of them joined another tree meanwhile: take the new locks.
        if (theirs != mine) theirs->unlock();
        mine->unlock();
    }
    struct PairUnlock {
        GuiTreeLock& mine;
        GuiTreeLock& theirs;
        ~PairUnlock() {
            if (&theirs != &mine) theirs.unlock();
            mine.unlock();
        }
    };
    bool relinked = false;
    {
        PairUnlock unlockAtEnd{*mine, *theirs};
        if (askConsent && !onParentChanging(newParent)) return false;
        // A component never becomes its own ancestor: the walks up the tree
        // (absolute position, ancestors) would never end.
        for (GuiComponent* up = newParent; up; up = up->parent_) {
            if (up == this) return false;
        }
        // Survives losing the old parent's reference until the end.
        addRef();
        GuiComponent* oldParent = parent_;
        parent_ = newParent;
        if (oldParent) oldParent->removeFromChildren(this);
        if (newParent && !newParent->children_.contains(this)) {
            if (newParent->children_.add(this)) {
                addRef();
            } else {
                parent_ = nullptr;  // no room for it: left detached
            }
        }
        if (parent_ && theirs != mine) adoptTreeLock(theirs);
        relinked = parent_ == newParent;
    }
    release();
    return relinked;
}

void GuiComponent::removeFromChildren(GuiComponent* child) {
    if (children_.removeAll(child) > 0) child->release();
}

int GuiComponent::removeAllChildren() {
    // The children's last references go after the tree's lock: a drawing
    // subclass's destructor may wait for a context that a drawing thread
    // holds while it waits for this lock.
    std::vector<UniRef<GuiComponent>> leaving;
    TreeGuard guard(*this);
    int removed = 0;
    // A child that refuses to leave ends the walk instead of being asked again
    // for ever.
    while (!children_.isEmpty()) {
        UniRef<GuiComponent> child(children_[0]);
        if (!child->setParent(nullptr)) break;
        leaving.push_back(std::move(child));
        ++removed;
    }
    return removed;
}

void GuiComponent::detachChildrenOnDestroy() {
    // The parent is going away: its children leave without being asked, and
    // their last references go after the lock, as in removeAllChildren.
    std::vector<UniRef<GuiComponent>> leaving;
    TreeGuard guard(*this);
    while (!children_.isEmpty()) {
        leaving.emplace_back(children_[0]);
        children_[0]->relinkTo(nullptr, false);
    }
}

int GuiComponent::getChildCount() {
    TreeGuard guard(*this);
    return children_.size();
}

UniRef<GuiComponent> GuiComponent::getChild(int index) {
    TreeGuard guard(*this);
    return UniRef<GuiComponent>(children_.get(index));
}

UniRef<GuiComponent> GuiComponent::findChild(const char* name, bool recursive, int type) {
    if (!name) return nullptr;
    TreeGuard guard(*this);
    UniRef<GuiComponent> match;
    for (GuiComponent* child : children_) {
        if (child->getName().equals(name)) {
            match = UniRef<GuiComponent>(child);
        } else if (recursive) {
            match = child->findChild(name, true, 0);
        }
        if (match) break;
    }
    if (match && type != 0 && match->getType() != type) return nullptr;
    return match;
}

void GuiComponent::setPosition(int anchor, double x, double y) {
    TreeGuard guard(*this);
    anchor_ = anchor;
    x_ = x;
    y_ = y;
}

bool GuiComponent::setSize(double width, double height) {
    TreeGuard guard(*this);
    if (!parent_) return false;
    width_ = width;
    height_ = height;
    return true;
}

int GuiComponent::getAnchor() {
    TreeGuard guard(*this);
    return anchor_;
}

double GuiComponent::getX() {
    TreeGuard guard(*this);
    return x_;
}

double GuiComponent::getY() {
    TreeGuard guard(*this);
    return y_;
}

double GuiComponent::getWidth() {
    TreeGuard guard(*this);
    return width_;
}

double GuiComponent::getHeight() {
    TreeGuard guard(*this);
    return height_;
}

void GuiComponent::setPixelRect(double x, double y, double width, double height) {
    TreeGuard guard(*this);
    pixelX_ = x;
    pixelY_ = y;
    pixelWidth_ = width;
    pixelHeight_ = height;
}

double GuiComponent::getPixelX() {
    TreeGuard guard(*this);
    return pixelX_;
}

double GuiComponent::getPixelY() {
    TreeGuard guard(*this);
    return pixelY_;
}

double GuiComponent::getPixelWidth() {
    TreeGuard guard(*this);
    return pixelWidth_;
}

double GuiComponent::getPixelHeight() {
    TreeGuard guard(*this);
    return pixelHeight_;
}

void GuiComponent::setAlign(double alignX, double alignY) {
    TreeGuard guard(*this);
    alignX_ = alignX;
    alignY_ = alignY;
}

void GuiComponent::setOffset(double offsetX, double offsetY) {
    TreeGuard guard(*this);
    offsetX_ = offsetX;
    offsetY_ = offsetY;
}

int32_t GuiComponent::getFlags() {
    TreeGuard guard(*this);
    return flags_;
}

void GuiComponent::setFlags(int32_t flags) {
    TreeGuard guard(*this);
    flags_ = flags;
}

bool GuiComponent::isHovered() {
    TreeGuard guard(*this);
    return hovered_;
}

bool GuiComponent::setVisible(bool show) {
    // Under the tree's lock: the drawing subclasses keep what showing starts
    // (a fade) in fields that painting reads and advances on another thread.
    TreeGuard guard(*this);
    const bool applied = applyVisible(show);
    if (flags_ & GUI_FLAG_PROPAGATE_VISIBLE) {
        for (int i = 0; i < children_.size(); ++i) {
            UniRef<GuiComponent> child(children_[i]);
            child->setVisible(show);
        }
    }
    return applied;
}

double GuiComponent::getAbsoluteX() {
    TreeGuard guard(*this);
    double sum = 0.0;
    for (const GuiComponent* node = this; node; node = node->parent_) sum += node->x_;
    return sum;
}

double GuiComponent::getAbsoluteY() {
    TreeGuard guard(*this);
    double sum = 0.0;
    for (const GuiComponent* node = this; node; node = node->parent_) sum += node->y_;
    return sum;
}

void GuiComponent::dispatchEvent(GuiEvent& event) {
    TreeGuard guard(*this);
    const GuiTreeLockPtr& held = guard.held();
    // A listener on this thread may move this component into another tree;
    // from then on its fields belong to that tree's lock, and the event,
    // meant for this tree, stops here.
    auto movedAway = [&] { return currentTreeLock() != held; };
    auto deliver = [&](GuiComponent& child) {
        GuiEvent copy(event);
        child.dispatchEvent(copy);
        event.pending = copy.pending;
    };

    onEvent(event);
    if (movedAway()) return;
    const bool pointerMotion = isPointerMotion(event.type);
    std::vector<UniRef<GuiComponent>> left;
    left.reserve(kLeftChildrenReserve);
    // The count is read again after every child: listeners may add or remove.
    for (int i = 0; i < children_.size(); ++i) {
        UniRef<GuiComponent> child(children_[i]);
        const bool accepted = event.pending && child->acceptsEvent(event);
        if (child->hitTest(event)) {
            if (pointerMotion && !child->hovered_ && child->isEnabled()) {
                child->hovered_ = true;
                if (accepted) {
                    GuiEvent enter(event);
                    enter.type = GuiEvent::MOUSE_ENTER;
                    child->dispatchEvent(enter);
                    if (child->currentTreeLock() == held) deliver(*child);
                }
            } else if (accepted) {
                deliver(*child);
            }
        } else if (pointerMotion && child->hovered_) {
            child->hovered_ = false;
            if (accepted) left.push_back(child);
        }
        if (movedAway()) return;
    }
    for (const UniRef<GuiComponent>& child : left) {
        GuiEvent leave(event);
        leave.type = GuiEvent::MOUSE_LEAVE;
        child->dispatchEvent(leave);
    }
    if (movedAway()) return;
    if (event.pending && listener_ && (flags_ & GUI_FLAG_NO_LISTENER) == 0) {
        GuiEvent copy(event);
        copy.setConsumed(true);
        copy.x -= x_;
        copy.y -= y_;
        listener_->onGuiEvent(this, copy);
        event.pending = copy.pending;
    }
}

void GuiComponent::paint(uint32_t nowMs, bool topPass, bool drawChildren) {
    TreeGuard guard(*this);
    if (!(getSurfaceWidth() > 0.0 && getSurfaceHeight() > 0.0)) return;
    if (!draw(nowMs, topPass, drawChildren)) return;
    // Later children are drawn over earlier ones.
    for (int i = 0; i < children_.size(); ++i) {
        UniRef<GuiComponent> child(children_[i]);
        if (child->flags_ & GUI_FLAG_PAINT) child->paint(nowMs, topPass, true);
    }
}

void GuiComponent::layoutChildren(double x, double y, double width, double height,
                                  double frameRatio, double pixelsX, double pixelsY) {
    // Vertical values are divided by the frame ratio: a frame without a usable
    // one has no layout.
    if (!(frameRatio > 0.0) || !std::isfinite(frameRatio)) return;
    TreeGuard guard(*this);
    if ((flags_ & GUI_FLAG_LAYOUT_CHILDREN) == 0) return;
    for (GuiComponent* child : children_) {
        layoutChild(*child, x, y, width, height, frameRatio, pixelsX, pixelsY);
    }
}

void GuiComponent::layoutChild(GuiComponent& child, double x, double y, double width, double height,
                               double frameRatio, double pixelsX, double pixelsY) {
    const int32_t flags = child.flags_;
    if (flags & GUI_FLAG_FILL_WIDTH) child.pixelWidth_ = width * pixelsX;
    if (flags & GUI_FLAG_FILL_HEIGHT) child.pixelHeight_ = height * pixelsY;
    if (flags & GUI_FLAG_AUTO_X) {
        if (flags & GUI_FLAG_ALIGN_RIGHT) {
            child.pixelX_ = (x + width) * pixelsX - child.pixelWidth_ +
                            child.alignX_ * width * pixelsX + child.offsetX_;
        } else if (flags & GUI_FLAG_CENTER_X) {
            child.pixelX_ = (width * pixelsX - child.pixelWidth_) * 0.5 + x * pixelsX;
        } else {
            child.pixelX_ = (child.alignX_ * width + x) * pixelsX + child.offsetX_;
        }
    }
    if (flags & GUI_FLAG_AUTO_Y) {
        if (flags & GUI_FLAG_ALIGN_BOTTOM) {
            // The bottom alignment scales alignY by the horizontal pixel
            // count, as the layouts written for it expect.
            child.pixelY_ = (y + height) * pixelsY / frameRatio - child.pixelHeight_ +
                            child.alignY_ * height * pixelsX + child.offsetY_;
        } else if (flags & GUI_FLAG_CENTER_Y) {
            child.pixelY_ = (height * pixelsY / frameRatio - child.pixelHeight_) * 0.5 +
                            y * pixelsY / frameRatio;
        } else {
            child.pixelY_ = y * pixelsY / frameRatio + child.offsetY_;
        }
    }
    // Pixel positions are relative to the parent: the same frame size from 0.
    child.layoutChildren(0.0, 0.0, width, height, frameRatio, pixelsX, pixelsY);
}

bool GuiComponent::lock() {
    tl_guiHeldComponentLocks.push_back({this, acquireTreeLock()});
    return true;
}

bool GuiComponent::unlock() {
    for (size_t i = tl_guiHeldComponentLocks.size(); i-- > 0;) {
        if (tl_guiHeldComponentLocks[i].component == this) {
            GuiTreeLockPtr treeLock = std::move(tl_guiHeldComponentLocks[i].treeLock);
            tl_guiHeldComponentLocks.erase(tl_guiHeldComponentLocks.begin() + static_cast<long>(i));
            treeLock->unlock();
            return true;
        }
    }
    return false;
}
