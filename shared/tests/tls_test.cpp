// TLS connections over loopback: handshakes with odd certificates, protocol
// floors, fingerprints and one-reader/many-writer use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include "orvane/framing.h"
#include "orvane/tlsutil.h"
#include "test_support.h"

namespace orvane {
namespace {

using test::make_tcp_pair;
using test::make_tls_pair;
using test::TempDir;

// Writes a self-signed certificate with the given name and validity
// (offsets in seconds from now) and returns a server context for it.
TlsContext odd_server(const TempDir& dir, const char* cn, long not_before, long not_after) {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* cert = X509_new();
    X509_set_version(cert, X509_VERSION_3);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert), not_before);
    X509_gmtime_adj(X509_getm_notAfter(cert), not_after);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509_set_pubkey(cert, key);
    X509_sign(cert, key, EVP_sha256());
    FILE* f = std::fopen((dir / "odd_cert.pem").c_str(), "w");
    PEM_write_X509(f, cert);
    std::fclose(f);
    f = std::fopen((dir / "odd_key.pem").c_str(), "w");
    PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    std::fclose(f);
    X509_free(cert);
    EVP_PKEY_free(key);
    return server_context(dir / "odd_cert.pem", dir / "odd_key.pem");
}

// Runs both handshakes; returns the client's error text ("" on success).
std::string handshake(const TlsContext& server_ctx, const TlsContext& client_ctx) {
    auto tcp = make_tcp_pair();
    auto server = std::async(std::launch::async, [&] {
        try {
            TlsConnection::accept(server_ctx, std::move(tcp.server), 10);
        } catch (const Error&) {
        }
    });
    std::string error;
    try {
        TlsConnection::connect(client_ctx, std::move(tcp.client), "any.example", 10);
    } catch (const Error& e) {
        error = e.what();
    }
    server.get();
    return error;
}

TlsContext legacy_context(const SSL_METHOD* method) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_min_proto_version(ctx, TLS1_VERSION);
    SSL_CTX_set_max_proto_version(ctx, TLS1_1_VERSION);
    SSL_CTX_set_cipher_list(ctx, "DEFAULT:@SECLEVEL=0");
    return TlsContext(ctx);
}

TEST(Tls, ClientAcceptsAnyCertificate) {
    TempDir dir;
    struct Case {
        const char* what;
        const char* cn;
        long not_before, not_after;
    };
    const Case cases[] = {
        {"self-signed for another name", "printer.local", -60, 86400},
        {"expired", "OrvaneRemoteAgent", -10 * 86400, -86400},
        {"not yet valid", "OrvaneRemoteAgent", 86400, 2 * 86400},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handshake(odd_server(dir, c.cn, c.not_before, c.not_after), client_context()), "")
            << c.what;
    }
}

// The client's error names the protocol version as the reason: the peer's
// alert, or our own refusal.
bool refused_for_version(const std::string& error) {
    return error.find("protocol version") != std::string::npos ||
           error.find("unsupported protocol") != std::string::npos;
}

TEST(Tls, BothSidesRefuseTlsBelowOnePointTwo) {
    const auto& id = test::test_identity();
    const TlsContext ours = server_context(id.cert, id.key);
    const std::string old_client = handshake(ours, legacy_context(TLS_client_method()));
    EXPECT_TRUE(refused_for_version(old_client)) << "server and TLS 1.1 client: " << old_client;

    TlsContext old_server = legacy_context(TLS_server_method());
    SSL_CTX_use_certificate_chain_file(old_server.get(), id.cert.c_str());
    SSL_CTX_use_PrivateKey_file(old_server.get(), id.key.c_str(), SSL_FILETYPE_PEM);
    const std::string old = handshake(old_server, client_context());
    EXPECT_TRUE(refused_for_version(old)) << "client and TLS 1.1 server: " << old;
}

// A TLS 1.2 peer that offers only `suite`.
TlsContext tls12_offering(const SSL_METHOD* method, const char* suite) {
    SSL_CTX* ctx = SSL_CTX_new(method);
    SSL_CTX_set_security_level(ctx, 0);
    SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_cipher_list(ctx, suite);
    return TlsContext(ctx);
}

TEST(Tls, TlsOnePointTwoNegotiatesOnlyForwardSecretAeadSuites) {
    const auto& id = test::test_identity();
    const TlsContext ours = server_context(id.cert, id.key);
    const struct {
        const char* suite;
        bool agreed;
    } cases[] = {
        {"ECDHE-RSA-AES128-GCM-SHA256", true},
        {"ECDHE-RSA-AES256-GCM-SHA384", true},
        {"ECDHE-RSA-CHACHA20-POLY1305", true},
        {"AES128-GCM-SHA256", false},          // RSA key exchange: no forward secrecy
        {"DHE-RSA-AES128-GCM-SHA256", false},  // finite-field key exchange
        {"ECDHE-RSA-AES128-SHA", false},       // CBC with SHA-1
        {"ECDHE-RSA-AES256-SHA384", false},    // CBC
    };
    for (const auto& c : cases) {
        EXPECT_EQ(handshake(ours, tls12_offering(TLS_client_method(), c.suite)).empty(), c.agreed)
            << "our server and a client offering " << c.suite;
        TlsContext server = tls12_offering(TLS_server_method(), c.suite);
        SSL_CTX_use_certificate_chain_file(server.get(), id.cert.c_str());
        SSL_CTX_use_PrivateKey_file(server.get(), id.key.c_str(), SSL_FILETYPE_PEM);
        EXPECT_EQ(handshake(server, client_context()).empty(), c.agreed)
            << "our client and a server offering " << c.suite;
    }
}

TEST(Tls, LiveFingerprintEqualsFileFingerprint) {
    auto pair = make_tls_pair();
    const std::string live = cert_fingerprint(pair.client->peer_certificate_der());
    EXPECT_EQ(live, fingerprint_of_cert_file(test::test_identity().cert));
    EXPECT_EQ(live.size(), 95u);
    EXPECT_TRUE(pair.server->peer_certificate_der().empty());  // no client certificate
    EXPECT_NE(pair.client->protocol_version().find("TLSv1."), std::string::npos);
}

TEST(Tls, ReceiveTimeOutAndCloseFromAnotherThread) {
    auto pair = make_tls_pair();
    pair.server->set_recv_timeout(0.05);
    EXPECT_THROW(recv_msg(*pair.server), TimeoutError);

    pair.server->set_recv_timeout(0);
    auto reader = std::async(std::launch::async, [&] {
        try {
            recv_msg(*pair.server);
            return std::string("message");
        } catch (const Error& e) {
            return std::string(e.what());
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.server->close();
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(reader.get(), "connection closed");
}

TEST(Tls, PeerClosingEndsTheStream) {
    auto pair = make_tls_pair();
    send_msg(*pair.client, MSG_INPUT, std::string_view("{}"));
    pair.client.reset();
    EXPECT_EQ(recv_msg(*pair.server).type, MSG_INPUT);
    // Without close_notify, and with unread session tickets, the peer may
    // reset; either way the stream ends with an error, never a hang.
    EXPECT_THROW(recv_msg(*pair.server), Error);
}

// A message whose content is derived from (writer, sequence) so that any
// interleaving or tearing is detected.
Bytes pattern(std::uint8_t writer, std::uint32_t seq) {
    Bytes p(9 + (seq * 7919u + writer * 131u) % 40000u);
    p[0] = writer;
    for (int i = 0; i < 4; ++i) p[1 + i] = static_cast<std::uint8_t>(seq >> (24 - 8 * i));
    for (std::size_t i = 5; i < p.size(); ++i) p[i] = static_cast<std::uint8_t>(writer + seq + i);
    return p;
}

bool check_pattern(const Bytes& p, std::uint32_t expected_seq[3]) {
    if (p.size() < 9 || p[0] > 2) return false;
    std::uint32_t seq = 0;
    for (int i = 0; i < 4; ++i) seq = (seq << 8) | p[1 + i];
    if (seq != expected_seq[p[0]]++) return false;
    return p == pattern(p[0], seq);
}

TEST(Tls, OneReaderAndTwoWritersShareAConnection) {
    auto pair = make_tls_pair();
    TlsConnection& busy = *pair.server;   // one reader + two writers
    TlsConnection& peer = *pair.client;  // consumes and feeds it
    constexpr std::uint32_t EACH = 500;  // messages per writer
    std::atomic<bool> stop{false};

    auto writer = [&](std::uint8_t id) {
        std::uint32_t seq = 0;
        while (seq < EACH) send_msg(busy, MSG_FILE, pattern(id, seq++));
        send_msg(busy, MSG_INFO, Bytes{id});  // this writer is done
        return seq;
    };
    auto w1 = std::async(std::launch::async, writer, 1);
    auto w2 = std::async(std::launch::async, writer, 2);

    // The peer sends its own stream for the busy side's reader.
    auto feeder = std::async(std::launch::async, [&] {
        std::uint32_t seq = 0;
        while (!stop) send_msg(peer, MSG_INPUT, pattern(0, seq++));
        send_msg(peer, MSG_INFO, Bytes{0});
        return seq;
    });
    auto busy_reader = std::async(std::launch::async, [&] {
        std::uint32_t expected[3] = {0, 0, 0};
        for (;;) {
            Message m = recv_msg(busy);
            if (m.type == MSG_INFO) return expected[0];
            if (m.type != MSG_INPUT || !check_pattern(m.payload, expected)) return ~0u;
        }
    });

    std::uint32_t received[3] = {0, 0, 0};
    int writers_done = 0;
    bool intact = true;
    while (writers_done < 2) {
        Message m = recv_msg(peer);
        if (m.type == MSG_INFO) {
            ++writers_done;
            continue;
        }
        intact = intact && m.type == MSG_FILE && check_pattern(m.payload, received);
    }
    stop = true;
    EXPECT_TRUE(intact);
    EXPECT_EQ(received[1], w1.get());
    EXPECT_EQ(received[2], w2.get());
    EXPECT_EQ(received[1] + received[2], 2 * EACH);
    const std::uint32_t fed = feeder.get();
    EXPECT_EQ(busy_reader.get(), fed);
}

}  // namespace
}  // namespace orvane
