/*
 * Wraps a simple PV server handle, owning it and keeping the cells of added PVs alive beside it.
 * create rejects a prefix containing NUL, add_pv registers an int, float or text PV with its
 * limits, and update lets the library serve. Moving nulls the source handle, so only one object
 * destroys it.
 */
#include "vorlex/metrics/metrics_pv_server.hpp"

#include <limits>
#include <utility>

#include "pipeline/debug_text.hpp"
#include "vorlex/core/output.hpp"

namespace vorlex {

namespace {

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Called by the library, inside its update, with the text cell as data.
simple_pv_string_value_t text_cell_get(void* data) {
    const std::string text = static_cast<TextMetricCell*>(data)->load();
    // A text with an embedded NUL would be cut short by c_str, so a null pointer is passed
    // instead.
    return string_value_create(has_nul(text) ? nullptr : text.c_str());
}

int text_cell_set(void* data, const char* text) {
    const std::string_view written(text);
    // A write that is not valid UTF-8 is refused with 0; 1 reports that the text was stored.
    if (!pipeline::is_valid_utf8(written)) return 0;
    static_cast<TextMetricCell*>(data)->store(std::string(written));
    return 1;
}

// Passed where the float PVs take their upper limits, leaving them bounded only from below.
constexpr double kLargestDouble = std::numeric_limits<double>::max();

}  // namespace

std::optional<PvServer> PvServer::create(std::string_view prefix) {
    if (has_nul(prefix)) return std::nullopt;
    std::string owned(prefix);
    simple_pv_handle handle = simple_pv_server_create(owned.c_str(), nullptr, 0);
    if (handle == nullptr) return std::nullopt;
    write_line("Created server");
    return PvServer(std::move(owned), handle);
}

PvServer::PvServer(PvServer&& other) noexcept
    : prefix_(std::move(other.prefix_)),
      pvs_(std::move(other.pvs_)),
      handle_(std::exchange(other.handle_, nullptr)) {}

PvServer::~PvServer() {
    // A moved-from server holds null and destroys nothing.
    if (handle_ == nullptr) return;
    simple_pv_server_destroy(&handle_);
    write_line("Dropped server");
}

std::expected<void, PvAddError> PvServer::add_pv(const Pv& pv) {
    if (has_nul(pv.name)) return std::unexpected(PvAddError{});
    const char* name = pv.name.c_str();
    int added = 0;
    MetricCell cell;
    if (const auto* int_pv = std::get_if<IntPv>(&pv.kind)) {
        added = simple_pv_server_add_int32(
            handle_, {name, int_pv->cell->data(), 0, int_pv->high, int_pv->low, int_pv->high, int_pv->low});
        cell = int_pv->cell;
    } else if (const auto* float_pv = std::get_if<FloatPv>(&pv.kind)) {
        added = simple_pv_server_add_float64(handle_, {name, float_pv->cell->data(), 1, kLargestDouble,
                                                       float_pv->low, kLargestDouble, float_pv->low});
        cell = float_pv->cell;
    } else {
        const TextCell& text = std::get<TextPv>(pv.kind).cell;
        added = simple_pv_server_add_string(handle_, {name, text.get(), text_cell_get, text_cell_set, 0});
        cell = text;
    }
    if (added != 1) return std::unexpected(PvAddError{});
    // Kept so the storage given to the library lives as long as this server; a failed add keeps
    // nothing.
    pvs_.push_back(std::move(cell));
    return {};
}

void PvServer::update() { simple_pv_server_update(handle_); }

}  // namespace vorlex
