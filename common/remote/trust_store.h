// The certificates a wss:// connection trusts when TAV_BLE_CA_FILE names
// none: the system's own. OpenSSL finds Linux's store by itself; Windows
// keeps its roots in the certificate store of the system ("ROOT"), which
// OpenSSL does not read.
#pragma once

#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

namespace tav {

// Adds the system's trusted roots to context; ec tells why not.
void useSystemTrustStore(boost::asio::ssl::context& context, boost::system::error_code& ec);

}  // namespace tav
