// The agent's identity files, checked by parsing them back with OpenSSL.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <memory>
#include <regex>

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "orvane/tlsutil.h"
#include "test_support.h"

namespace orvane {
namespace {

using test::read_file;
using test::TempDir;

struct X509Free {
    void operator()(X509* p) const { X509_free(p); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};

std::unique_ptr<X509, X509Free> load_cert(const std::filesystem::path& path) {
    const std::string pem = read_file(path);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    return std::unique_ptr<X509, X509Free>(cert);
}

// Seconds from `now` to the given certificate time.
long seconds_from(time_t now, const ASN1_TIME* t) {
    int days = 0, secs = 0;
    ASN1_TIME* base = ASN1_TIME_set(nullptr, now);
    ASN1_TIME_diff(&days, &secs, base, t);
    ASN1_TIME_free(base);
    return days * 86400L + secs;
}

TEST(Cert, CreatedIdentityHasTheRequiredForm) {
    TempDir dir;
    const time_t before = std::time(nullptr);
    auto [cert_path, key_path] = ensure_cert(dir / "agent_cert.pem", dir / "agent_key.pem");
    const time_t after = std::time(nullptr);
    EXPECT_EQ(cert_path, dir / "agent_cert.pem");
    EXPECT_EQ(key_path, dir / "agent_key.pem");

    // Key: PKCS#1 PEM, owner-only, opens without a pass phrase, RSA-2048 e=65537.
    const std::string key_pem = read_file(key_path);
    EXPECT_EQ(key_pem.rfind("-----BEGIN RSA PRIVATE KEY-----\n", 0), 0u);
    EXPECT_EQ(key_pem.find("ENCRYPTED"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(::stat(key_path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600);
    BIO* kbio = BIO_new_mem_buf(key_pem.data(), static_cast<int>(key_pem.size()));
    std::unique_ptr<EVP_PKEY, PkeyFree> key(PEM_read_bio_PrivateKey(kbio, nullptr, nullptr, nullptr));
    BIO_free(kbio);
    ASSERT_TRUE(key);
    EXPECT_EQ(EVP_PKEY_get_base_id(key.get()), EVP_PKEY_RSA);
    EXPECT_EQ(EVP_PKEY_get_bits(key.get()), 2048);
    BIGNUM* e = nullptr;
    ASSERT_TRUE(EVP_PKEY_get_bn_param(key.get(), "e", &e));
    EXPECT_EQ(BN_get_word(e), 65537u);
    BN_free(e);

    auto cert = load_cert(cert_path);
    ASSERT_TRUE(cert);
    EXPECT_EQ(X509_get_version(cert.get()), X509_VERSION_3);

    // Subject = issuer = one CN attribute.
    X509_NAME* subject = X509_get_subject_name(cert.get());
    EXPECT_EQ(X509_NAME_cmp(subject, X509_get_issuer_name(cert.get())), 0);
    ASSERT_EQ(X509_NAME_entry_count(subject), 1);
    char cn[64] = {0};
    X509_NAME_get_text_by_NID(subject, NID_commonName, cn, sizeof cn);
    EXPECT_STREQ(cn, "OrvaneRemoteAgent");

    // Serial: positive, non-zero, at most 20 content octets.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert.get());
    BIGNUM* sn = ASN1_INTEGER_to_BN(serial, nullptr);
    EXPECT_FALSE(BN_is_negative(sn));
    EXPECT_FALSE(BN_is_zero(sn));
    BN_free(sn);
    const int der_len = i2d_ASN1_INTEGER(serial, nullptr);
    EXPECT_LE(der_len - 2, 20);

    // Validity: now - 1 day .. now + 3650 days.
    const long nb = seconds_from(before, X509_get0_notBefore(cert.get()));
    const long na = seconds_from(before, X509_get0_notAfter(cert.get()));
    const long slack = static_cast<long>(after - before) + 1;
    EXPECT_GE(nb, -86400L);
    EXPECT_LE(nb, -86400L + slack);
    EXPECT_GE(na, 3650L * 86400);
    EXPECT_LE(na, 3650L * 86400 + slack);
    EXPECT_EQ(na - nb, 3651L * 86400);  // both bounds from one "now"

    // Exactly one extension: critical BasicConstraints, CA false, no path length.
    ASSERT_EQ(X509_get_ext_count(cert.get()), 1);
    X509_EXTENSION* ext = X509_get_ext(cert.get(), 0);
    EXPECT_EQ(OBJ_obj2nid(X509_EXTENSION_get_object(ext)), NID_basic_constraints);
    EXPECT_EQ(X509_EXTENSION_get_critical(ext), 1);
    auto* bc = static_cast<BASIC_CONSTRAINTS*>(X509V3_EXT_d2i(ext));
    ASSERT_TRUE(bc);
    EXPECT_FALSE(bc->ca);
    EXPECT_EQ(bc->pathlen, nullptr);
    BASIC_CONSTRAINTS_free(bc);

    // Signed with SHA-256/RSA by its own key.
    EXPECT_EQ(X509_get_signature_nid(cert.get()), NID_sha256WithRSAEncryption);
    EXPECT_EQ(X509_verify(cert.get(), key.get()), 1);
}

TEST(Cert, SecondCallLeavesBothFilesUntouched) {
    TempDir dir;
    ensure_cert(dir / "c.pem", dir / "k.pem");
    const std::string cert = read_file(dir / "c.pem"), key = read_file(dir / "k.pem");
    auto [c, k] = ensure_cert(dir / "c.pem", dir / "k.pem");
    EXPECT_EQ(c, dir / "c.pem");
    EXPECT_EQ(k, dir / "k.pem");
    EXPECT_EQ(read_file(dir / "c.pem"), cert);
    EXPECT_EQ(read_file(dir / "k.pem"), key);
}

TEST(Cert, LoneSurvivingFileIsReplacedByANewMatchingPair) {
    for (const char* survivor : {"c.pem", "k.pem"}) {
        SCOPED_TRACE(survivor);
        TempDir dir;
        ensure_cert(dir / "c.pem", dir / "k.pem");
        const std::string old_fp = fingerprint_of_cert_file(dir / "c.pem");
        const std::string old_key = read_file(dir / "k.pem");
        std::filesystem::remove(dir / (std::string(survivor) == "c.pem" ? "k.pem" : "c.pem"));

        ensure_cert(dir / "c.pem", dir / "k.pem");
        EXPECT_NE(fingerprint_of_cert_file(dir / "c.pem"), old_fp);
        EXPECT_NE(read_file(dir / "k.pem"), old_key);
        EXPECT_NO_THROW(server_context(dir / "c.pem", dir / "k.pem"));  // the pair matches
    }
}

TEST(Cert, UnwritableLocationFails) {
    TempDir dir;
    EXPECT_THROW(ensure_cert(dir / "missing" / "c.pem", dir / "missing" / "k.pem"), FileError);
}

TEST(Cert, DamagedFilesAreNotRepairedButRefused) {
    TempDir dir;
    test::write_file(dir / "c.pem", "not a certificate");
    test::write_file(dir / "k.pem", "not a key");
    ensure_cert(dir / "c.pem", dir / "k.pem");
    EXPECT_EQ(read_file(dir / "c.pem"), "not a certificate");
    EXPECT_THROW(server_context(dir / "c.pem", dir / "k.pem"), TlsError);
    EXPECT_THROW(fingerprint_of_cert_file(dir / "c.pem"), TlsError);
    EXPECT_THROW(fingerprint_of_cert_file(dir / "none.pem"), FileError);
}

TEST(Fingerprint, IsNinetyFiveCharactersOfUppercasePairs) {
    const std::regex form("^([0-9A-F]{2}:){31}[0-9A-F]{2}$");
    for (const Bytes& der : {Bytes{}, Bytes{0x00}, Bytes(5000, 0xFF)}) {
        const std::string fp = cert_fingerprint(der);
        EXPECT_EQ(fp.size(), 95u);
        EXPECT_TRUE(std::regex_match(fp, form)) << fp;
    }
    // SHA-256 of the empty input.
    EXPECT_EQ(cert_fingerprint({}).substr(0, 11), "E3:B0:C4:42");
}

}  // namespace
}  // namespace orvane
