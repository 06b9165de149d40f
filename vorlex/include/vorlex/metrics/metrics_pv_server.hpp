#pragma once
// The binding over the simple_pv process-variable server library.

#include <cstdint>
#include <optional>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "simple_pv/simple_pv.h"
#include "vorlex/metrics/metrics_cells.hpp"

namespace vorlex {

struct IntPv {
    IntCell cell;
    std::int32_t low = 0;
    std::int32_t high = 0;
};

struct FloatPv {
    FloatCell cell;
    double low = 0.0;
};

struct TextPv {
    TextCell cell;
};

// A variable to serve: its name after the prefix, and its cell.
struct Pv {
    using Kind = std::variant<IntPv, FloatPv, TextPv>;
    std::string name;
    Kind kind;
};

struct PvAddError {
    static constexpr std::string_view display() { return "Error adding a PV"; }
};

// Owns the library's server and keeps every served cell alive while the
// library may read it. Used from one thread only.
class PvServer {
public:
    // Prints "Created server". Nothing when the prefix holds a NUL byte or
    // the library cannot start a server.
    static std::optional<PvServer> create(std::string_view prefix);

    PvServer(PvServer&& other) noexcept;
    PvServer& operator=(PvServer&&) = delete;
    PvServer(const PvServer&) = delete;
    PvServer& operator=(const PvServer&) = delete;
    // Destroys the library's server, prints "Dropped server", then releases the cells.
    ~PvServer();

    std::expected<void, PvAddError> add_pv(const Pv& pv);

    // Lets the library serve what is pending.
    void update();

private:
    PvServer(std::string prefix, simple_pv_handle handle) : prefix_(std::move(prefix)), handle_(handle) {}

    std::string prefix_;
    std::vector<MetricCell> pvs_;
    simple_pv_handle handle_ = nullptr;
};

}  // namespace vorlex
