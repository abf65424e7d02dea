#include "orvane/relay_lookup.h"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

#include "orvane/relay_client.h"

namespace orvane {

namespace {

std::size_t collect(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

}  // namespace

json lookup(const std::string& base, const std::string& key, const std::string& id, double timeout) {
    std::string web = base;
    if (web.rfind("wss://", 0) == 0) web = "https://" + web.substr(6);
    else if (web.rfind("ws://", 0) == 0) web = "http://" + web.substr(5);
    const std::string url = url_for(web, "lookup", {{"id", id}, {"key", key}});

    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) throw Error("lookup: the HTTP client cannot start");
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) throw Error("lookup: the HTTP client cannot start");
    std::string body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "OrvaneRemote/1.0");
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    // The same trusted roots as every other TLS connection of ours: OpenSSL's
    // SSL_CERT_FILE / SSL_CERT_DIR when they are set.
    if (const char* file = std::getenv("SSL_CERT_FILE")) curl_easy_setopt(c, CURLOPT_CAINFO, file);
    if (const char* folder = std::getenv("SSL_CERT_DIR")) curl_easy_setopt(c, CURLOPT_CAPATH, folder);
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE, 1L << 20);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    if (const CURLcode rc = curl_easy_perform(c); rc != CURLE_OK)
        throw ConnectionError(std::string("lookup: ") + curl_easy_strerror(rc));
    return parse_json(body);
}

}  // namespace orvane
