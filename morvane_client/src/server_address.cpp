/*
 * Validates server URLs and turns them into a host and port for gRPC. `parse_server_address`
 * checks the characters and scheme and takes the authority up to the first `/`, `?` or `#`.
 * `parse_authority` then strips any userinfo and splits host and port, defaulting to 443 for https
 * and 80 otherwise. `grpc_target` formats the result as a gRPC target name, and the environment
 * and scheme helpers supply and adjust the URL beforehand.
 */
#include "morvane_client/server_address.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace morvane_client {

namespace {

constexpr std::string_view kGrpcScheme = "grpc://";
constexpr std::string_view kBuiltInServer = "http://localhost:31206";

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 1 below 0x80, 2 for 110xxxxx, 3 for 1110xxxx, 4
        // for 11110xxx; anything else is rejected.
        const std::size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : (byte >> 3) == 0x1E ? 4 : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            // Every following byte must be a continuation byte, 10xxxxxx.
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 0x2) return false;
        }
        i += length;
    }
    return true;
}

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Printable ASCII without blanks: what a URI may hold at all.
bool uri_characters(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool valid_scheme(std::string_view scheme) {
    if (scheme.empty() || !is_alpha(scheme.front())) return false;
    return std::all_of(scheme.begin(), scheme.end(),
                       [](char c) { return is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.'; });
}

bool valid_reg_name(std::string_view host) {
    return !host.empty() && std::all_of(host.begin(), host.end(), [](char c) {
        return is_alpha(c) || is_digit(c) || std::string_view("-._~!$&'()*+,;=%").find(c) != std::string_view::npos;
    });
}

bool valid_ipv6_literal(std::string_view inside) {
    return !inside.empty() && inside.find(':') != std::string_view::npos &&
           std::all_of(inside.begin(), inside.end(), [](char c) {
               return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
           });
}

std::expected<std::uint16_t, ClientError> parse_port(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // At most five digits and no more than 65535, so "08080" is accepted as 8080, but "65536" and
    // "+80" are not.
    if (text.empty() || text.size() > 5 || error != std::errc() || end != text.data() + text.size() ||
        !std::all_of(text.begin(), text.end(), is_digit) || value > 65535) {
        return std::unexpected(ClientError(ClientErrorKind::BadUrl));
    }
    return static_cast<std::uint16_t>(value);
}

// "host[:port]" or "[v6][:port]", after any "userinfo@".
std::expected<ServerTarget, ClientError> parse_authority(std::string_view authority, std::uint16_t default_port) {
    // Everything up to the last `@` is userinfo and is dropped.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    ServerTarget target;
    std::string_view rest;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos || !valid_ipv6_literal(authority.substr(1, close - 1))) {
            return std::unexpected(ClientError(ClientErrorKind::BadUrl));
        }
        // The brackets stay in the host, which `grpc_target` relies on to recognize IPv6.
        target.host = std::string(authority.substr(0, close + 1));
        rest = authority.substr(close + 1);
        // After the closing bracket, only a port may follow.
        if (!rest.empty() && !rest.starts_with(':')) return std::unexpected(ClientError(ClientErrorKind::BadUrl));
    } else {
        // Split at the first colon; any further colon ends up in the port text and fails it.
        const auto colon = authority.find(':');
        const std::string_view host = authority.substr(0, colon);
        if (!valid_reg_name(host)) return std::unexpected(ClientError(ClientErrorKind::BadUrl));
        target.host = std::string(host);
        if (colon != std::string_view::npos) rest = authority.substr(colon);
    }
    target.port = default_port;
    if (!rest.empty()) {
        // `rest` starts with the colon, so "host:" leaves an empty port, which is rejected.
        auto port = parse_port(rest.substr(1));
        if (!port) return std::unexpected(port.error());
        target.port = *port;
    }
    return target;
}

bool is_ipv4_literal(std::string_view host) {
    int parts = 0;
    while (!host.empty()) {
        const auto dot = host.find('.');
        const std::string_view part = host.substr(0, dot);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || error != std::errc() || end != part.data() + part.size() || value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        host.remove_prefix(dot + 1);
        if (host.empty()) return false;
    }
    return parts == 4;
}

}  // namespace

std::string ServerTarget::grpc_target() const {
    const std::string port_text = std::to_string(port);
    if (host.starts_with('[')) return "ipv6:" + host + ":" + port_text;
    if (is_ipv4_literal(host)) return "ipv4:" + host + ":" + port_text;
    return "dns:///" + host + ":" + port_text;
}

std::string default_server_url() {
    const char* value = std::getenv("MORVANE_SERVER");
    // A value that is not valid UTF-8 is ignored; a set but empty value is returned as is.
    if (value != nullptr && valid_utf8(value)) return value;
    return std::string(kBuiltInServer);
}

std::string rewrite_grpc_scheme(std::string_view address) {
    if (!address.starts_with(kGrpcScheme)) return std::string(address);
    std::string rewritten;
    for (std::size_t at = 0;;) {
        const auto found = address.find(kGrpcScheme, at);
        // When nothing more is found, `found - at` wraps to a huge count, and `substr` takes the
        // rest of the address.
        rewritten.append(address.substr(at, found - at));
        if (found == std::string_view::npos) break;
        rewritten.append("https://");
        at = found + kGrpcScheme.size();
    }
    return rewritten;
}

std::expected<ServerTarget, ClientError> parse_server_address(std::string_view address) {
    if (address.empty() || !uri_characters(address)) return std::unexpected(ClientError(ClientErrorKind::BadUrl));
    const auto separator = address.find("://");
    if (separator == std::string_view::npos) {
        // A URI without scheme (an authority or a path) names nothing to connect to.
        if (!address.starts_with('/')) {
            // Even so, a malformed authority is reported as a bad URL rather than a connection
            // error.
            const auto authority = parse_authority(address.substr(0, address.find_first_of("/?#")), 80);
            if (!authority) return std::unexpected(authority.error());
        }
        return std::unexpected(ClientError(ClientErrorKind::ErrorMorvaneConnection, "transport error"));
    }
    const std::string_view scheme = address.substr(0, separator);
    if (!valid_scheme(scheme)) return std::unexpected(ClientError(ClientErrorKind::BadUrl));
    std::string_view rest = address.substr(separator + 3);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (authority.empty()) return std::unexpected(ClientError(ClientErrorKind::BadUrl));
    return parse_authority(authority, scheme == "https" ? 443 : 80);
}

}  // namespace morvane_client
