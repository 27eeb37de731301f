#pragma once

#include <chrono>
#include <exception>
#include <future>
#include <utility>

// A value that one thread publishes once, or a failure it publishes in its place, and that any
// thread may then read. What is published is final: readers get it as const.
template <typename T>
class Published {
  public:
    Published() : future_(promise_.get_future().share()) {}
    Published(const Published&) = delete;
    Published& operator=(const Published&) = delete;

    void publish(T value) { promise_.set_value(std::move(value)); }

    // Publishes `failure` unless a value or a failure is published already.
    void fail(const std::exception_ptr& failure) {
        if (!is_settled()) promise_.set_exception(failure);
    }

    // Waits until something is published; then the value, or throws the failure.
    const T& get() const { return future_.get(); }

    // Without waiting: the value, or nullptr while nothing is published; throws the failure.
    const T* get_if_published() const { return is_settled() ? &future_.get() : nullptr; }

    bool is_settled() const {
        return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }

  private:
    std::promise<T> promise_;
    std::shared_future<T> future_;
};
