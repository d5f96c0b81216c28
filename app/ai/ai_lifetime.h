#pragma once

// The one way an asynchronous callback of the AI layer holds the object that started it: a
// weak reference, which reads as null once the object is gone, as a QPointer does for a
// QObject. A callback captures the reference, never the object's `this`, and looks once
// before it touches anything. Both are read and the object ends on the main executor only.

#include <memory>
#include <type_traits>

namespace velk::app::ai {

template <class T>
class AiWeakRef {
 public:
  AiWeakRef() = default;
  // A reference to the same object seen as one of its bases.
  template <class U>
  requires std::is_convertible_v<U*, T*> AiWeakRef(
      const AiWeakRef<U>& other)  // NOLINT(google-explicit-constructor)
      : object_(other.object_), alive_(other.alive_) {}

  // The object, or null once it is gone.
  T* get() const { return alive_.expired() ? nullptr : object_; }
  explicit operator bool() const { return !alive_.expired(); }

 private:
  template <class>
  friend class AiWeakRef;
  template <class>
  friend class AiLifetime;
  AiWeakRef(T* object, std::weak_ptr<const void> alive)
      : object_(object), alive_(std::move(alive)) {}

  T* object_ = nullptr;
  std::weak_ptr<const void> alive_;
};

// Held by the object as a member: the references it hands out expire when it ends.
template <class T>
class AiLifetime {
 public:
  explicit AiLifetime(T* object) : object_(object) {}
  AiLifetime(const AiLifetime&) = delete;
  AiLifetime& operator=(const AiLifetime&) = delete;

  AiWeakRef<T> ref() const { return AiWeakRef<T>(object_, alive_); }

 private:
  T* object_;
  std::shared_ptr<const int> alive_ = std::make_shared<const int>(0);
};

}  // namespace velk::app::ai
