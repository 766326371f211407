// The web host's request handler over plain TCP (the dev host, and a server without TLS).
#include "web/web_host_impl.hpp"

namespace lk {

template asio::awaitable<void> WebHost::Impl::serve<beast::tcp_stream>(beast::tcp_stream, web_detail::Admitted);

}  // namespace lk
