/*
 * Hands root lookup to OpenSSL, which uses its built-in default paths.
 */
#include "remote/trust_store.h"

namespace tav {

void useSystemTrustStore(boost::asio::ssl::context& context, boost::system::error_code& ec) {
    context.set_default_verify_paths(ec);
}

}  // namespace tav
