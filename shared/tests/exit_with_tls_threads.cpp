// Returns from main while detached threads are still making and closing TLS
// connections, as a viewer or agent does when it quits with sessions open.
// The process must end with status 0, not crash in OpenSSL's exit clean-up.
#include <chrono>
#include <thread>

#include "orvane/net.h"
#include "orvane/tls.h"
#include "orvane/tlsutil.h"

int main() {
    const orvane::TlsContext ctx = orvane::client_context();
    for (int i = 0; i < 2; ++i) {
        std::thread([ctx] {
            for (;;) {
                // The far end is gone at once, so each handshake fails after
                // its hello: OpenSSL's random generator, error queue and
                // connection objects are all in use.
                auto sockets = orvane::Socket::pair();
                sockets.second.close();
                try {
                    orvane::TlsConnection::connect(ctx, std::move(sockets.first), "", 1.0);
                } catch (const std::exception&) {
                }
            }
        }).detach();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return 0;
}
