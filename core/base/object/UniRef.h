#pragma once

#include <utility>

// Holds one reference to a reference-counted object (ReferencedObject or any
// class with addRef()/release()): copying adds a reference, destruction and
// reassignment release it, so early returns cannot leak or drop a count.
//
//   UniRef<RtpSession> session = UniRef<RtpSession>::adopt(new RtpSession(...));
//   UniRef<RtpSession> other(rawPointer);  // adds a reference of its own
//   RtpSession* handedOver = session.release();  // caller now owns that count
template <typename T>
class UniRef {
public:
    UniRef() = default;
    UniRef(std::nullptr_t) {}
    // Shares the object: takes a reference of its own.
    explicit UniRef(T* object) : object_(object) {
        if (object_) object_->addRef();
    }
    // Takes over a reference the caller already holds (a new object's first).
    static UniRef adopt(T* object) {
        UniRef ref;
        ref.object_ = object;
        return ref;
    }

    UniRef(const UniRef& other) : UniRef(other.object_) {}
    UniRef(UniRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    template <typename U>
    UniRef(const UniRef<U>& other) : UniRef(other.get()) {}

    UniRef& operator=(UniRef other) noexcept {
        std::swap(object_, other.object_);
        return *this;
    }
    ~UniRef() { reset(); }

    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }
    explicit operator bool() const { return object_ != nullptr; }

    // Gives up the reference without releasing it; the caller owns it now.
    [[nodiscard]] T* release() { return std::exchange(object_, nullptr); }

    void reset() {
        if (T* object = std::exchange(object_, nullptr)) object->release();
    }

    friend bool operator==(const UniRef& a, const UniRef& b) { return a.object_ == b.object_; }
    friend bool operator==(const UniRef& a, const T* b) { return a.object_ == b; }

private:
    T* object_ = nullptr;
};
