// Failures around a remote serial-port service in words a user can act on:
// what failed, at which address and port, and what fixes it. The library's
// own texts name its source files and error numbers; these name the service,
// the environment variables and the service's options instead.
#pragma once

#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "serialport/remote_backend.h"

namespace tav {

// The port tav_serial_service listens on unless told otherwise; a host text
// without a port means 80 (ws://) or 443 (wss://), which is easy to forget.
inline constexpr uint16_t SERVICE_DEFAULT_PORT = 8765;

// How one attempt to connect to a service failed.
struct ConnectFailure {
    enum class Stage {
        Resolve,    // looking the host's name up: code
        Connect,    // the TCP connection to the address found or given: code
        NoAnswer,   // connected or not, nothing came within the exchange's time
        Tls,        // the TLS handshake failed before any certificate verdict: code
        Untrusted,  // the certificate did not verify: detail is the verifier's reason
        WrongHost,  // the certificate is for another name: detail is the name asked for
        Refused,    // an HTTP answer instead of the upgrade: status, detail the reason phrase
        Handshake,  // the WebSocket handshake failed otherwise: code
    };
    Stage stage = Stage::Connect;
    boost::system::error_code code;
    unsigned status = 0;
    std::string detail;
    std::string said;        // Refused: the first line of the answer's body, if any
    bool tokenSent = false;  // the handshake carried a token
};

// The failure in one line, naming the address and port that was tried
// ("connection refused by gw:8765 (is the service running? it listens on
// 8765 unless told otherwise)"). When hostText names no port and the
// failure may come from talking to the wrong port, it adds where the
// service usually listens.
std::string connectFailureText(std::string_view hostText, const ConnectFailure& failure);

// An established connection that broke ("the connection to the serial
// service at gw:8765 broke: Connection reset by peer").
// A service given up for its silence: "it sent nothing for 20 s, ...".
std::string silenceText(std::chrono::milliseconds silence = REMOTE_SILENCE_LIMIT);
// Whether a read's error is the end of a silence (the WebSocket's idle limit).
bool isSilence(const boost::system::error_code& code);

// silence: the limit after which a service that says nothing is given up
// (the text says how long it was silent when that is what ended it).
std::string connectionLostText(std::string_view hostText, const boost::system::error_code& code,
                               std::chrono::milliseconds silence = REMOTE_SILENCE_LIMIT);

// A message from the service that breaks the protocol, with the service it
// came from ("the serial service at gw:8765 broke the protocol: input byte
// out of range: 300").
std::string protocolFailureText(std::string_view hostText, std::string_view why);

// A request the service answered with done false and the reason it gave
// ("device not allowed", "device busy", ...), with what to do about it.
std::string requestRefusalText(std::string_view hostText, std::string_view action,
                               std::string_view device, std::string_view reason);

// The service cannot take its address ("cannot listen on 127.0.0.1:8765:
// Address already in use"), with the likely way out.
std::string listenFailureText(std::string_view address, uint16_t port,
                              const boost::system::error_code& code);

// A connection to a service that did not come about, its text in words.
// needsAction: the user must change something (a token, a certificate, a
// file, the service's options) rather than wait for the network; such a
// failure is worth a log line even where failures are otherwise quiet.
class ServiceConnectError : public std::runtime_error {
  public:
    ServiceConnectError(const std::string& text, bool needsAction)
        : std::runtime_error(text), needsAction_(needsAction) {}
    bool needsAction() const noexcept { return needsAction_; }

  private:
    bool needsAction_;
};

}  // namespace tav
