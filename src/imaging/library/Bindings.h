// Subscriptions kept alive with the object that made them, and helpers that
// subscribe an object to a publisher.
//
// A publisher that cannot fail is a platform::Published value; one that can
// fail is a QObject with a value signal and a completion signal carrying a
// Completion. Every subscription is one Cancellable stored in the object's
// cancellables: it lasts while the set holds it and the object lives, and
// its closures reach the object only while it exists (they never keep it
// alive).
#pragma once

#include "platform/Published.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <utility>

namespace library {

// A subscription: its connections end when the last copy is dropped, or at
// cancel().
class Cancellable {
    struct State;

public:
    Cancellable();
    explicit Cancellable(QList<QMetaObject::Connection> connections);

    void cancel() const;

    // Cancels the subscription later without keeping it alive.
    class Weak {
    public:
        void cancel() const;

    private:
        friend class Cancellable;
        std::weak_ptr<State> state_;
    };
    Weak weak() const;

    friend bool operator==(const Cancellable& a, const Cancellable& b) {
        return a.state_ == b.state_;
    }
    friend size_t qHash(const Cancellable& c, size_t seed = 0) noexcept {
        return ::qHash(c.state_.get(), seed);
    }

    void add(const QMetaObject::Connection& connection) const;

private:
    std::shared_ptr<State> state_;
};

using CancellableSet = QSet<Cancellable>;

// A box that attaches a value to an object.
template <typename T> class Wrapped {
public:
    explicit Wrapped(T value) : value(std::move(value)) {}
    const T value;
};

// The subscriptions kept with an object for as long as it lives. Reading an
// object that has none attaches an empty set.
CancellableSet cancellables(QObject* object);
// Attaches a new set, releasing the one attached before.
void setCancellables(QObject* object, CancellableSet set);
// Reads the set, lets `change` change it and writes it back.
template <typename Change> void changeCancellables(QObject* object, Change&& change) {
    CancellableSet set = cancellables(object);
    std::forward<Change>(change)(set);
    setCancellables(object, std::move(set));
}

// How a publisher that can fail ended.
struct Completion {
    bool isFailure = false;
    QString error;

    static Completion finished() { return {}; }
    static Completion failure(QString error) { return {true, std::move(error)}; }
};

namespace detail {
inline void store(QObject* object, Cancellable subscription) {
    changeCancellables(object, [&](CancellableSet& set) { set.insert(std::move(subscription)); });
}

// Connects a fallible publisher's two signals: values to `onValue`, the
// completion to `onCompletion`, after which the subscription ends.
template <typename Object, typename Sender, typename V, typename OnCompletion, typename OnValue>
void subscribe(Object* object, const Sender* sender, void (Sender::*valueSignal)(V),
               void (Sender::*completionSignal)(Completion), OnCompletion onCompletion,
               OnValue onValue) {
    Cancellable subscription;
    const Cancellable::Weak weak = subscription.weak();
    QPointer<Object> target(object);
    subscription.add(QObject::connect(sender, valueSignal, object, [target, onValue](V value) {
        if (target) {
            onValue(target.data(), value);
        }
    }));
    subscription.add(QObject::connect(sender, completionSignal, object,
                                      [target, weak, onCompletion](Completion completion) {
                                          weak.cancel();
                                          if (target) {
                                              onCompletion(target.data(), completion);
                                          }
                                      }));
    store(object, std::move(subscription));
}

template <typename Object, typename T, typename OnValue>
void subscribe(Object* object, const platform::Published<T>& publisher, OnValue onValue) {
    QPointer<Object> target(object);
    const platform::Published<T>* source = &publisher;
    store(object, Cancellable({publisher.observe(object, [target, source, onValue] {
              if (target) {
                  onValue(target.data(), source->get());
              }
          })}));
}
} // namespace detail

// 1. Each value goes to a method of the object.
template <typename Object, typename T, typename Class, typename Arg>
void bind(Object* object, const platform::Published<T>& publisher, void (Class::*method)(Arg)) {
    detail::subscribe(object, publisher,
                      [method](Object* o, const T& value) { (o->*method)(value); });
}

// 2. The completion goes to one method, each value to another.
template <typename Object, typename Sender, typename V, typename Class, typename CArg,
          typename VArg>
void bind(Object* object, const Sender* sender, void (Sender::*valueSignal)(V),
          void (Sender::*completionSignal)(Completion), void (Class::*receiveCompletion)(CArg),
          void (Class::*receiveValue)(VArg)) {
    detail::subscribe(
        object, sender, valueSignal, completionSignal,
        [receiveCompletion](Object* o, const Completion& c) { (o->*receiveCompletion)(c); },
        [receiveValue](Object* o, const std::decay_t<V>& v) { (o->*receiveValue)(v); });
}

// 3. Each value is assigned to a writable member of the object (a plain
// member or a Published one).
template <typename Object, typename T, typename Class, typename Member>
void assign(Object* object, const platform::Published<T>& publisher, Member Class::*member) {
    detail::subscribe(object, publisher,
                      [member](Object* o, const T& value) { o->*member = value; });
}

// 4. The completion goes to one method; each value calls another, without
// the value.
template <typename Object, typename Sender, typename V, typename Class, typename CArg>
void bind(Object* object, const Sender* sender, void (Sender::*valueSignal)(V),
          void (Sender::*completionSignal)(Completion), void (Class::*receiveCompletion)(CArg),
          void (Class::*receiveValue)()) {
    detail::subscribe(
        object, sender, valueSignal, completionSignal,
        [receiveCompletion](Object* o, const Completion& c) { (o->*receiveCompletion)(c); },
        [receiveValue](Object* o, const std::decay_t<V>&) { (o->*receiveValue)(); });
}

// 5. Each value calls a method of the object, without the value.
template <typename Object, typename T, typename Class>
void bind(Object* object, const platform::Published<T>& publisher, void (Class::*method)()) {
    detail::subscribe(object, publisher, [method](Object* o, const T&) { (o->*method)(); });
}

} // namespace library

Q_DECLARE_METATYPE(library::Completion)
