// Observable values of the program's models: one mechanism, used by every
// model and every view that follows one.
//
// A Published<T> holds one value. Every write stores the value, tells
// observers through the `changed` signal and then runs the optional change
// rule with the value it replaced. Writes are never skipped when the value
// is equal: the models' rules run on every write, and observers hear every
// write, as the models' users expect.
//
// Observers connect to `changed` (PublishedSignal) with a context object, so
// a connection ends with the observer:
//
//     camera.isConnected.observe(this, [this] { update(); });
//
// A Published value belongs to the thread that writes it (the main thread for
// the window's models). The signal is emitted on the writing thread: direct
// connections run there, connections to objects of another thread are queued.
//
// A value that is costly to make and may never be read can be deferred: it
// is made when it is first read or written, silently. Only the owning thread
// may read a deferred value.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <utility>

namespace platform {

class PublishedSignal : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // Emitted after each write, before the change rule runs.
    void changed();
};

template <typename T> class Published : public PublishedSignal {
public:
    // Runs after every write with the value that was replaced.
    using Rule = std::function<void(const T& oldValue)>;

    Published() : value_() {}
    explicit Published(T initial, Rule rule = {})
        : value_(std::move(initial)), rule_(std::move(rule)) {}

    const T& get() const {
        makeDeferred();
        return value_;
    }
    const T& operator()() const { return get(); }

    void set(T value) {
        makeDeferred();
        T old = std::exchange(value_, std::move(value));
        emit changed();
        if (rule_) {
            rule_(old);
        }
    }
    Published& operator=(T value) {
        set(std::move(value));
        return *this;
    }

    // Sets the value without notifying observers and without the rule (for
    // a model's own set-up before anyone observes it).
    void setSilently(T value) {
        deferred_.reset();
        value_ = std::move(value);
    }

    // The value is made by `make` when it is first read or written, without
    // notifying observers and without the rule.
    void setDeferred(std::function<T()> make) {
        deferred_ = std::make_unique<std::function<T()>>(std::move(make));
    }
    // The value has not been made yet.
    bool isDeferred() const { return deferred_ != nullptr; }

    void setRule(Rule rule) { rule_ = std::move(rule); }

    // Connects `slot` to every change, for as long as `context` lives.
    template <typename Slot>
    QMetaObject::Connection observe(const QObject* context, Slot&& slot,
                                    Qt::ConnectionType type = Qt::AutoConnection) const {
        return QObject::connect(this, &PublishedSignal::changed, context, std::forward<Slot>(slot),
                                type);
    }

private:
    void makeDeferred() const {
        if (deferred_) {
            const std::unique_ptr<std::function<T()>> make = std::move(deferred_);
            value_ = (*make)();
        }
    }

    mutable T value_;
    Rule rule_;
    mutable std::unique_ptr<std::function<T()>> deferred_;
};

} // namespace platform
