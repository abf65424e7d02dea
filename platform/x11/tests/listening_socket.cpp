#include "listening_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <thread>

namespace orvane::test {

ListeningSocket::ListeningSocket(const std::filesystem::path& path, uid_t listener) : path_(path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.string().copy(addr.sun_path, sizeof addr.sun_path - 1);
    std::filesystem::remove(path);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    ::chmod(path.c_str(), 0777);  // as X servers leave theirs: anyone may connect
    // The credentials are taken at listen(). The raw call changes the
    // effective user of one short-lived thread alone (the C library's
    // wrapper would change every thread), which changes it back.
    std::thread([&] {
        const uid_t own = ::geteuid();
        if (listener != own && ::syscall(SYS_setresuid, -1, listener, -1) != 0) return;
        // A queue long enough for every look of a test's table of cases.
        ok_ = ::listen(fd_, 64) == 0;
        if (listener != own) ::syscall(SYS_setresuid, -1, own, -1);
    }).join();
}

ListeningSocket::~ListeningSocket() {
    ::close(fd_);
    std::error_code ec;
    std::filesystem::remove(path_, ec);
}

}  // namespace orvane::test
