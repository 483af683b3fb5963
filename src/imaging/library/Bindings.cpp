/*
 * Ties Qt connections to cancellation handles and keeps a set of such handles on a QObject as a
 * dynamic property. A Cancellable holds a shared State with its connections: copies share that
 * State, cancel disconnects all of them, and destroying the last owner disconnects them too. A
 * Weak handle can cancel only while some strong handle still lives. The set is stored boxed in a
 * shared const Wrapped, so the property carries one registered metatype.
 */
#include "imaging/library/Bindings.h"

#include <QVariant>

namespace library {
namespace {

using Box = std::shared_ptr<const Wrapped<CancellableSet>>;

// The private key under which an object keeps its subscriptions.
constexpr char cancellablesKey[] = "CancellablesKey";

} // namespace
} // namespace library

Q_DECLARE_METATYPE(library::Box)

namespace library {

struct Cancellable::State {
    QList<QMetaObject::Connection> connections;

    void cancel() {
        // std::as_const keeps the implicitly shared QList from detaching while it is iterated.
        for (const QMetaObject::Connection& connection : std::as_const(connections)) {
            QObject::disconnect(connection);
        }
        connections.clear();
    }
    ~State() { cancel(); }
};

Cancellable::Cancellable() : state_(std::make_shared<State>()) {}

Cancellable::Cancellable(QList<QMetaObject::Connection> connections)
    : state_(std::make_shared<State>()) {
    state_->connections = std::move(connections);
}

void Cancellable::cancel() const {
    state_->cancel();
}

void Cancellable::add(const QMetaObject::Connection& connection) const {
    state_->connections.append(connection);
}

Cancellable::Weak Cancellable::weak() const {
    Weak weak;
    weak.state_ = state_;
    return weak;
}

void Cancellable::Weak::cancel() const {
    if (const auto state = state_.lock()) {
        state->cancel();
    }
}

CancellableSet cancellables(QObject* object) {
    const QVariant attached = object->property(cancellablesKey);
    if (attached.canConvert<Box>()) {
        if (const Box box = attached.value<Box>()) {
            return box->value;
        }
    }
    // A missing or unreadable property is replaced by an empty set, so later calls find a box.
    setCancellables(object, CancellableSet());
    return CancellableSet();
}

void setCancellables(QObject* object, CancellableSet set) {
    object->setProperty(
        cancellablesKey,
        QVariant::fromValue(Box(std::make_shared<const Wrapped<CancellableSet>>(std::move(set)))));
}

} // namespace library
