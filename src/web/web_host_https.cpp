// The web host's request handler over TLS (a server given a certificate).
#include "web/web_host_impl.hpp"

namespace lk {

template asio::awaitable<void> WebHost::Impl::serve<beast::ssl_stream<beast::tcp_stream>>(beast::ssl_stream<beast::tcp_stream>, web_detail::Admitted);

}  // namespace lk
