// A suspended asynchronous operation, stored type-erased until it is resumed with post() on
// its own executor. Unlike asio::any_completion_handler it leaves the handler's cancellation
// slot alone, so an operation may install its own cancellation handler there.
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/post.hpp>

#include <memory>
#include <utility>

namespace async_support {

template <typename... Args>
class Waiter {
public:
    template <typename Handler>
    explicit Waiter(Handler handler) : m_impl(std::make_unique<Impl<Handler>>(std::move(handler)))
    {
    }

    // Resumes the operation; callable once, from any thread.
    void post(Args... args) && { std::exchange(m_impl, nullptr)->post(std::move(args)...); }

private:
    struct Base {
        virtual ~Base() = default;
        virtual void post(Args... args) = 0;
    };

    template <typename Handler>
    struct Impl final : Base {
        explicit Impl(Handler h) : handler(std::move(h)) {}
        void post(Args... args) override
        {
            auto executor = boost::asio::get_associated_executor(handler);
            boost::asio::post(executor, [h = std::move(handler), ... args = std::move(args)]() mutable {
                std::move(h)(std::move(args)...);
            });
        }
        Handler handler;
    };

    std::unique_ptr<Base> m_impl;
};

}  // namespace async_support
