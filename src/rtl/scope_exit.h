// Guards for what a handler must always undo when it leaves a scope (a cursor to restore, a
// connection to drop, memory to give back): ScopeExit acts however the scope is left, ScopeFail
// only when an exception leaves it.
#pragma once

#include <exception>
#include <utility>

template <typename Action>
class ScopeExit {
public:
    explicit ScopeExit(Action action) : action_(std::move(action)) {}
    // The action may run while an exception is on its way out: it must not throw.
    ~ScopeExit() { action_(); }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action action_;
};

template <typename Action>
class ScopeFail {
public:
    explicit ScopeFail(Action action) : action_(std::move(action)) {}
    // The action runs while the exception is on its way out: it must not throw.
    ~ScopeFail() {
        if (std::uncaught_exceptions() > uncaught_) action_();
    }
    ScopeFail(const ScopeFail&) = delete;
    ScopeFail& operator=(const ScopeFail&) = delete;

private:
    Action action_;
    int uncaught_ = std::uncaught_exceptions();
};
