// UDP and option helpers shared by the deployment's peers.
#include "peer_udp.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fragment.h"

namespace peer {

int bind_udp(const char* program, int port) {
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) {
        std::fprintf(stderr, "%s: cannot open a UDP socket: %s\n", program, std::strerror(errno));
        std::exit(2);
    }
    int size = SOCKET_BUFFER_SIZE;
    // The kernel may grant less than asked. Set before bind, because datagrams can queue as soon
    // as the port is bound.
    setsockopt(sock, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // No address reuse is requested on the socket, so a port held by another program fails
        // here and is not shared.
        if (errno == EADDRINUSE) {
            std::fprintf(stderr, "%s: UDP port %d is already in use\n", program, port);
        } else {
            std::fprintf(stderr, "%s: cannot bind UDP port %d: %s\n", program, port,
                         std::strerror(errno));
        }
        std::exit(2);
    }
    return sock;
}

// With no bind, the kernel picks the local port at the first send.
int open_udp_sender() {
    int sock = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    int size = SOCKET_BUFFER_SIZE;
    setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    return sock;
}

// inet_aton looks up no names, so "localhost" is refused. The port is cut to 16 bits without a
// check; callers must pass 0 to 65535.
sockaddr_in udp_address(const char* program, const std::string& host, int port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_aton(host.c_str(), &addr.sin_addr) == 0) {
        std::fprintf(stderr, "%s: '%s' is not a dotted IPv4 address\n", program, host.c_str());
        std::exit(2);
    }
    return addr;
}

// The comparison with the full size also turns sendto's -1 into false.
bool send_datagram(int sock, const sockaddr_in& to, const void* data, std::size_t size) {
    return sendto(sock, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
           static_cast<ssize_t>(size);
}

void send_eli_message(int sock, const sockaddr_in& to, std::uint32_t pdId, unsigned short* counter,
                      const std::vector<unsigned char>& message) {
    // Each datagram is its transport header and its piece of the message, gathered by the
    // send: the bytes of a copied fragment without the copy and its heap block.
    const auto size = static_cast<unsigned int>(message.size());
    // Messages within the limit use this array on the stack and need no heap block for their
    // views.
    fragmentView_t local[ELI_MAX_FRAGMENTS_PER_MESSAGE];
    std::vector<fragmentView_t> more;  // only for a message above the receivers' limit
    fragmentView_t* views = local;
    // The array handed to fragment_views needs room for every fragment, so a larger message
    // switches to a vector of exactly fragment_count(size) entries.
    if (fragment_count(size) > ELI_MAX_FRAGMENTS_PER_MESSAGE) {
        more.resize(fragment_count(size));
        views = more.data();
    }
    // `pdId` is passed as both ids and narrowed to one byte each, so a value above 255 would lose
    // its upper bits. The pieces are not copied, so `message` must stay unchanged until the loop
    // ends.
    const unsigned int n =
        fragment_views(static_cast<unsigned char>(pdId), static_cast<unsigned char>(pdId), counter,
                       message.data(), size, views);
    for (unsigned int i = 0; i < n; ++i) {
        // Header first, then piece: sendmsg joins the two in this order into one datagram. The
        // const_cast is there because iovec has no const form; sending only reads the bytes.
        iovec parts[2] = {{views[i].header, TRANSPORT_HEADER_SIZE},
                          {const_cast<unsigned char*>(views[i].piece), views[i].pieceSize}};
        // The zeroed fields matter: a stray control pointer or length would be read by the kernel
        // as ancillary data.
        msghdr m{};
        m.msg_name = const_cast<sockaddr_in*>(&to);
        m.msg_namelen = sizeof to;
        m.msg_iov = parts;
        m.msg_iovlen = 2;
        sendmsg(sock, &m, 0);
    }
}

namespace {

// The limit is buffer.size(), not its capacity, so the caller sizes the buffer beforehand; a
// longer datagram is cut to fit. The buffer is not shrunk, and only the first n bytes belong to
// the datagram. After a failure `from` holds zeros, whose family is not AF_INET, so accepts()
// refuses it.
long receive_with(int sock, std::vector<unsigned char>& buffer, int flags, sockaddr_in* from) {
    sockaddr_in src{};
    socklen_t len = sizeof src;
    ssize_t n = recvfrom(sock, buffer.data(), buffer.size(), flags,
                         reinterpret_cast<sockaddr*>(&src), &len);
    if (from != nullptr) {
        *from = src;
    }
    return n < 0 ? -1 : static_cast<long>(n);
}

}  // namespace

long receive_datagram(int sock, std::vector<unsigned char>& buffer, int timeout_ms,
                      sockaddr_in* from) {
    // A negative time-out skips poll and lets recvfrom block.
    if (timeout_ms >= 0) {
        pollfd p{sock, POLLIN, 0};
        // poll also returns -1 when a signal interrupts it, so the wait can end early with -1, and
        // a caller can then look at its stop flag.
        if (poll(&p, 1, timeout_ms) <= 0) {
            return -1;
        }
    }
    return receive_with(sock, buffer, 0, from);
}

long receive_ready_datagram(int sock, std::vector<unsigned char>& buffer, sockaddr_in* from) {
    // poll can report a datagram that the kernel then drops, for instance on a bad checksum;
    // without MSG_DONTWAIT the read would block there.
    return receive_with(sock, buffer, MSG_DONTWAIT, from);
}

AcceptedSender accepted_sender_of(const char* program, const std::string& host) {
    // The rule takes the address in host byte order; accepts() converts the sender's in the same
    // way, and the two must agree. Port 0 is a filler, as only the address is used.
    return accepted_sender(ntohl(udp_address(program, host, 0).sin_addr.s_addr));
}

void require_dotted(const Options& options, const char* program, const std::string& option,
                    const std::string& host) {
    in_addr parsed{};
    if (inet_aton(host.c_str(), &parsed) == 0) {
        std::fprintf(stderr, "%s: --%s needs a dotted IPv4 address, not '%s'\n%s", program,
                     option.c_str(), host.c_str(), options.usage().c_str());
        std::exit(2);
    }
}

bool accepts(const AcceptedSender& rule, const sockaddr_in& from) {
    return from.sin_family == AF_INET && sender_accepted(rule, ntohl(from.sin_addr.s_addr));
}

std::string address_text(const sockaddr_in& from) {
    // "?" stays if the conversion fails; the size holds the longest dotted address with its '\0'.
    char text[INET_ADDRSTRLEN] = "?";
    inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
    return text;
}

// Names are stored here without being checked; that waits for allow_only, which the program must
// call itself.
Options::Options(int argc, char** argv, std::string usage)
    : program_(argv[0]), usage_(std::move(usage)) {
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--", 0) != 0) {
            std::fprintf(stderr, "%s: unexpected argument '%s'\n%s", program_.c_str(), a.c_str(),
                         usage_.c_str());
            std::exit(2);
        }
        a = a.substr(2);
        const auto eq = a.find('=');
        if (eq != std::string::npos) {
            values_.emplace_back(a.substr(0, eq), a.substr(eq + 1));
        } else if (i + 1 < argc && std::strncmp(argv[i + 1], "--", 2) != 0) {
            // The next argument is the value unless it starts with "--", so "--n -5" stores "-5".
            // A value that does start with "--" has to be written as "--name=value".
            values_.emplace_back(a, argv[++i]);
        } else {
            // Kept with an empty value: flag() is true, text() gives "" and number() refuses it.
            values_.emplace_back(a, "");
        }
    }
    // Runs after the whole line is parsed, so a stray argument ends the program with status 2 even
    // beside --help. Since it exits here, "help" need not be in the list for allow_only.
    if (flag("help")) {
        std::fputs(usage_.c_str(), stdout);
        std::exit(0);
    }
}

bool Options::flag(const std::string& name) const {
    for (const auto& [k, v] : values_) {
        if (k == name) {
            return true;
        }
    }
    return false;
}

// The first of repeated options wins; texts() gives them all. The fallback is for an absent option
// only, not for an empty value.
std::string Options::text(const std::string& name, const std::string& fallback) const {
    for (const auto& [k, v] : values_) {
        if (k == name) {
            return v;
        }
    }
    return fallback;
}

std::vector<std::string> Options::texts(const std::string& name) const {
    std::vector<std::string> all;
    for (const auto& [k, v] : values_) {
        if (k == name) {
            all.push_back(v);
        }
    }
    return all;
}

long long Options::number(const std::string& name, long long fallback, long long min,
                          long long max) const {
    const std::string v = text(name, "");
    if (!flag(name)) {
        return fallback;
    }
    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an older error would make a good
    // number look bad.
    errno = 0;
    const long long n = std::strtoll(v.c_str(), &end, 10);
    if (v.empty() || *end != '\0' || errno != 0 || n < min || n > max) {
        std::fprintf(stderr, "%s: --%s needs a number from %lld to %lld, not '%s'\n%s",
                     program_.c_str(), name.c_str(), min, max, v.c_str(), usage_.c_str());
        std::exit(2);
    }
    return n;
}

// Stops at the first unknown name in command-line order; repeated known options pass.
void Options::allow_only(const std::vector<std::string>& known) const {
    for (const auto& [k, v] : values_) {
        bool ok = false;
        for (const auto& n : known) {
            ok = ok || n == k;
        }
        if (!ok) {
            std::fprintf(stderr, "%s: unknown option --%s\n%s", program_.c_str(), k.c_str(),
                         usage_.c_str());
            std::exit(2);
        }
    }
}

}  // namespace peer
