// Exception kinds that cross module boundaries. Every failure carries a text
// meant for a person; callers catch the kind they can act on.
#pragma once

#include <stdexcept>
#include <string>

namespace orvane {

// Base of every error the project throws on purpose.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The peer or the stream broke the protocol: "connection closed",
// "message too large", relay refusals.
class ConnectionError : public Error {
public:
    using Error::Error;
};

// An operating-system socket call failed (the text is the system's).
class SocketError : public Error {
public:
    using Error::Error;
};

// A send or receive waited longer than the socket's time-out.
class TimeoutError : public SocketError {
public:
    TimeoutError() : SocketError("timed out") {}
};

// A TLS handshake or record-layer failure.
class TlsError : public Error {
public:
    using Error::Error;
};

// Data that does not have the expected form (bad JSON, short message).
class ValueError : public Error {
public:
    using Error::Error;
};

// A file-system operation failed; the text names the system's reason.
class FileError : public Error {
public:
    using Error::Error;
    // "{path}: {reason}", with both parts kept for callers that already
    // name the file.
    FileError(const std::string& path, const std::string& reason)
        : Error(path + ": " + reason), path_(path), reason_(reason) {}
    // The file the text names; "" when it was given as one text.
    const std::string& path() const { return path_; }
    // The system's reason alone; the whole text when it names no file.
    std::string reason() const { return path_.empty() ? what() : reason_; }

private:
    std::string path_, reason_;
};

// The agent presented another certificate than the one pinned for its
// target; the text is the whole warning shown to the operator.
class FingerprintMismatch : public Error {
public:
    using Error::Error;
};

}  // namespace orvane
