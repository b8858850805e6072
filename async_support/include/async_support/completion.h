// The completion token for an awaited operation whose failure is a value rather than an
// exception: `co_await op(..., use_awaitable_with_error_code)` yields a tuple of the error code
// and the operation's results (`auto [ec, bytes] = ...`), so that the caller tests `ec` where an
// ending connection or a cancelled wait is an ordinary outcome.
#pragma once

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace async_support {

inline constexpr auto use_awaitable_with_error_code = boost::asio::as_tuple(boost::asio::use_awaitable);

}  // namespace async_support
