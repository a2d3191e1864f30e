// Test helpers for the PD's two outlets: standard output captured at file descriptor 1, and
// plain UDP sockets that play the peers (listeners on a port, senders from a chosen address).
#pragma once

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace io_capture {

// Redirects file descriptor 1 to a temporary file until finish() or destruction.
class StdoutCapture {
  public:
    StdoutCapture() {
        std::fflush(stdout);
        file_ = std::tmpfile();
        saved_ = dup(1);
        dup2(fileno(file_), 1);
    }
    ~StdoutCapture() {
        restore();
        std::fclose(file_);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    //! \brief Everything written so far; capture goes on.
    std::string text() {
        std::fflush(stdout);
        std::string out;
        char chunk[4096];
        off_t offset = 0;
        for (;;) {
            const ssize_t n = pread(fileno(file_), chunk, sizeof chunk, offset);
            if (n <= 0) {
                break;
            }
            out.append(chunk, static_cast<std::size_t>(n));
            offset += n;
        }
        return out;
    }

    //! \brief Everything written, and standard output back where it was.
    std::string finish() {
        std::string out = text();
        restore();
        return out;
    }

  private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, 1);
            close(saved_);
            saved_ = -1;
        }
    }

    std::FILE* file_ = nullptr;
    int saved_ = -1;
};

inline sockaddr_in ipv4(const char* address, int port) {
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    inet_aton(address, &a.sin_addr);
    return a;
}

// A UDP socket bound to a port (wildcard address by default).
class UdpListener {
  public:
    explicit UdpListener(int port, const char* address = "0.0.0.0") {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        const sockaddr_in a = ipv4(address, port);
        if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
            error_ = errno;
        }
    }
    ~UdpListener() { close(fd_); }
    UdpListener(const UdpListener&) = delete;
    UdpListener& operator=(const UdpListener&) = delete;

    bool bound() const { return error_ == 0; }
    int error() const { return error_; }

    //! \brief The next datagram, whole, or nothing within timeout_ms.
    std::optional<std::string> receive(int timeout_ms) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeout_ms) != 1) {
            return std::nullopt;
        }
        char buffer[70000];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n < 0) {
            return std::nullopt;
        }
        return std::string(buffer, static_cast<std::size_t>(n));
    }

  private:
    int fd_ = -1;
    int error_ = 0;
};

// A UDP socket that sends from a given local address (any address when null).
class UdpSender {
  public:
    explicit UdpSender(const char* source = nullptr) {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        if (source != nullptr) {
            const sockaddr_in a = ipv4(source, 0);
            if (bind(fd_, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
                error_ = errno;
            }
        }
    }
    ~UdpSender() { close(fd_); }
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;

    bool bound() const { return error_ == 0; }

    bool send(const char* address, int port, const std::string& bytes) {
        const sockaddr_in a = ipv4(address, port);
        return sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                      sizeof a) == static_cast<ssize_t>(bytes.size());
    }

  private:
    int fd_ = -1;
    int error_ = 0;
};

//! \brief Whether text is a dotted IPv4 address.
inline bool is_dotted(const char* text) {
    in_addr a;
    return inet_aton(text, &a) != 0;
}

}  // namespace io_capture
