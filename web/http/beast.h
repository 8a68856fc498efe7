#pragma once
// The one way into Boost.Beast and Asio. <utility> first: under GCC 12, Asio 1.74's
// awaitable.hpp fails to compile without it. Included only by the web/http/beast_* sources,
// behind their precompiled header.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
