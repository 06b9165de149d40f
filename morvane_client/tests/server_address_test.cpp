// The server address rules: the "grpc://" rewrite, what is no URI, default
// ports, bracketed IPv6, and the built-in default.
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "morvane_client/server_address.hpp"

namespace morvane_client {
namespace {

TEST(ServerAddress, GrpcIsRewrittenOnlyInAnAddressThatBeginsWithIt) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"grpc://host:1234", "https://host:1234"},
        {"grpc://host/grpc://x", "https://host/https://x"},
        {"grpc://", "https://"},
        {"grpc:/", "grpc:/"},
        {"http://host/grpc://x", "http://host/grpc://x"},
        {"https://host:1", "https://host:1"},
        {"GRPC://host", "GRPC://host"},
        {"", ""},
    };
    for (const auto& [address, rewritten] : cases) EXPECT_EQ(rewrite_grpc_scheme(address), rewritten) << address;
}

struct AddressCase {
    std::string address;
    std::string target;  // the gRPC target, or the error's debug form
};

TEST(ServerAddress, AddressesGiveTargetsOrTheirErrors) {
    const std::string bad = "BadUrl";
    // Addresses such as "host:1234", "localhost" or a bare path are not rejected as BadUrl but
    // give this connection error, while "host:99999" is BadUrl.
    const std::string no_connection = R"(ErrorMorvaneConnection("transport error"))";
    const std::vector<AddressCase> cases{
        {"https://127.0.0.1:31206", "ipv4:127.0.0.1:31206"},
        {"http://localhost:80/path?q#f", "dns:///localhost:80"},
        {"https://morvane.example", "dns:///morvane.example:443"},
        {"http://morvane.example", "dns:///morvane.example:80"},
        {"grpc+tcp://10.0.0.1", "ipv4:10.0.0.1:80"},
        {"https://user@host:5", "dns:///host:5"},
        {"https://[::1]:31206", "ipv6:[::1]:31206"},
        {"https://[::1]", "ipv6:[::1]:443"},
        {"http://[fe80::1:2]:9/x", "ipv6:[fe80::1:2]:9"},
        {"http://256.1.1.1:5", "dns:///256.1.1.1:5"},
        {"http://host:0", "dns:///host:0"},
        {"http://host:65535", "dns:///host:65535"},
        {"", bad},
        {" https://host:1", bad},
        {"https://host:1 ", bad},
        {"https://ho st:1", bad},
        {"https://host:1\n", bad},
        {"https://h\x01st", bad},
        {"https://h\xc3\xa9st", bad},
        {"https://host:65536", bad},
        {"https://host:12a", bad},
        {"https://host:", bad},
        {"https://host:-1", bad},
        {"https://host:+1", bad},
        {"https://", bad},
        {"https://:80", bad},
        {"https://[::1", bad},
        {"https://[::1]x", bad},
        {"https://[zz::1]:1", bad},
        {"https://h<o>st", bad},
        {"1http://host", bad},
        {"ht_tp://host", bad},
        {"://host", bad},
        {"host:99999", bad},
        {"host:1234", no_connection},
        {"localhost", no_connection},
        {"/just/a/path", no_connection},
    };
    for (const AddressCase& c : cases) {
        const auto target = parse_server_address(c.address);
        // One column holds either the target or the error's debug() text, whichever the address
        // yields.
        EXPECT_EQ(target ? target->grpc_target() : target.error().debug(), c.target) << c.address;
    }
}

TEST(ServerAddress, TheDefaultComesFromTheEnvironmentWhenItIsValidUtf8) {
    // The variable is copied before it is changed and restored afterwards, because setenv alters
    // the environment for the rest of the process.
    const char* saved = std::getenv("MORVANE_SERVER");
    const std::string restore = saved ? saved : "";
    unsetenv("MORVANE_SERVER");
    EXPECT_EQ(default_server_url(), "http://localhost:31206");
    setenv("MORVANE_SERVER", " grpc://anything at all ", 1);
    EXPECT_EQ(default_server_url(), " grpc://anything at all ");
    setenv("MORVANE_SERVER", "grpc://h\xff:1", 1);
    EXPECT_EQ(default_server_url(), "http://localhost:31206");
    if (saved) {
        setenv("MORVANE_SERVER", restore.c_str(), 1);
    } else {
        unsetenv("MORVANE_SERVER");
    }
}

}  // namespace
}  // namespace morvane_client
