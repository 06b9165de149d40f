/*
 * Serves one client's TCP connection. The server calls serve on each update. serve runs a fixed
 * round: send pending output, read and dispatch requests, post changed monitor values, then send
 * again. A false result tells the caller to drop the connection. Requests gather in a fixed-size
 * input buffer, and replies in a growing output buffer whose sent prefix is tracked by
 * output_sent_. Reading and posting stop while output_full() holds, so a client that reads slowly
 * is held back. Channels map a server id (sid) to the client's id and a variable index.
 * Subscriptions name their channel by sid and remember the value and alarm versions they last
 * sent.
 */
#include "circuit.hpp"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "dbr_encoder.hpp"

namespace simple_pv {

namespace {

// A reply echoes the client's count in a 16-byte header, which holds at most 0xFFFF; for example,
// 70000 becomes 65535.
std::uint16_t clamp_count(std::uint32_t count) {
    return static_cast<std::uint16_t>(std::min<std::uint32_t>(count, 0xFFFF));
}

// Count 0 asks for the native count, which is 1 for every variable served.
bool count_supported(std::uint32_t count) { return count <= 1; }

}  // namespace

// opened_ starts the channel deadline, and last_output_progress_ starts the stall clock.
Circuit::Circuit(FileDescriptor socket, CircuitLimits limits, Clock::time_point now)
    : socket_(std::move(socket)), limits_(limits), opened_(now), last_output_progress_(now) {
    input_.resize(limits_.input_capacity);
    // Servers speak first since protocol 4.11.
    ca::append_message(output_, {.command = ca::kVersion, .data_count = ca::kMinorVersion});
}

bool Circuit::serve(VariableTable& variables, Clock::time_point now) {
    // A connection that has created no channel within channel_deadline is dropped.
    if (!created_a_channel_ && now - opened_ > limits_.channel_deadline) return false;
    // Sending first frees output left from the last round before new replies are added.
    if (!send(now) || !receive(variables)) return false;
    post_monitors(variables);
    return send(now);
}

// This is the part of output_ that the socket has not yet accepted.
std::span<const std::uint8_t> Circuit::pending_output() const {
    return std::span(output_).subspan(output_sent_);
}

bool Circuit::receive(VariableTable& variables) {
    // Requests left in input_ by an earlier round that stopped on full output are handled before
    // anything new is read.
    if (!handle_requests(variables)) return false;  // left over from a full output
    std::size_t budget = limits_.read_budget;
    // Each call reads at most read_budget bytes, only into free room in input_, and stops once
    // output is full.
    while (budget > 0 && !output_full() && input_used_ < input_.size()) {
        const std::size_t room = std::min(budget, input_.size() - input_used_);
        const ssize_t received = recv(socket_.get(), input_.data() + input_used_, room, MSG_DONTWAIT);
        // A zero-length read means the client closed the connection.
        if (received == 0) return false;
        if (received < 0) {
            if (errno == EINTR) continue;
            // Would-block means nothing more is waiting, so the connection is kept; any other
            // error drops it.
            return errno == EAGAIN || errno == EWOULDBLOCK;
        }
        input_used_ += static_cast<std::size_t>(received);
        budget -= static_cast<std::size_t>(received);
        // Dispatching after each read frees input room before the next read.
        if (!handle_requests(variables)) return false;
    }
    return true;
}

bool Circuit::handle_requests(VariableTable& variables) {
    std::size_t offset = 0;
    // Requests still waiting when output fills stay in input_ for the next round.
    while (!output_full()) {
        const auto available = std::span(input_.data() + offset, input_used_ - offset);
        const auto parsed = ca::parse_header(available, true);
        if (!parsed) break;
        const ca::Header& h = parsed->header;
        // A declared payload above max_payload drops the connection.
        if (h.payload_size > limits_.max_payload) return false;
        const std::size_t total = parsed->size + h.payload_size;
        // An incomplete message waits for more bytes.
        if (available.size() < total) break;
        handle(h, available.subspan(parsed->size, h.payload_size), variables);
        offset += total;
    }
    // The unread tail moves to the front; for example, with 50 bytes held and 40 consumed, 10
    // bytes move down and input_used_ becomes 10.
    std::memmove(input_.data(), input_.data() + offset, input_used_ - offset);
    input_used_ -= offset;
    return true;
}

void Circuit::handle(const ca::Header& h, std::span<const std::uint8_t> payload,
                     VariableTable& variables) {
    switch (h.command) {
        case ca::kCreateChannel:
            create_channel(h, payload, variables);
            break;
        case ca::kClearChannel:
            clear_channel(h);
            break;
        case ca::kReadNotify:
            read_notify(h, variables);
            break;
        case ca::kEventAdd:
            add_subscription(h, payload, variables);
            break;
        case ca::kEventCancel:
            cancel_subscription(h);
            break;
        case ca::kWrite:
        case ca::kWriteNotify:
            write(h, payload, variables);
            break;
        case ca::kEventsOff:
            events_enabled_ = false;
            break;
        case ca::kEventsOn:
            events_enabled_ = true;
            break;
        case ca::kEcho:
            ca::append_message(output_, {.command = ca::kEcho});
            break;
        default:
            // VERSION, CLIENT_NAME, HOST_NAME, READ_SYNC and anything newer
            // carry nothing this server acts on.
            break;
    }
}

// Returns nullptr for a sid this circuit does not hold.
const Circuit::Channel* Circuit::channel(std::uint32_t sid) const {
    const auto it = channels_.find(sid);
    return it == channels_.end() ? nullptr : &it->second;
}

void Circuit::create_channel(const ca::Header& h, std::span<const std::uint8_t> payload,
                             const VariableTable& variables) {
    const std::uint32_t cid = h.parameter1;
    const auto name = ca::payload_text(payload);
    const auto index = name ? variables.find(*name) : std::nullopt;
    // An unterminated or unknown name, or a full channel table, gets CREATE_CHANNEL_FAILED
    // carrying the client's cid.
    if (!index || channels_.size() >= limits_.max_channels) {
        ca::append_message(output_, {.command = ca::kCreateChannelFailed, .parameter1 = cid});
        return;
    }
    while (channels_.contains(next_sid_)) ++next_sid_;
    const std::uint32_t sid = next_sid_++;
    channels_.emplace(sid, Channel{cid, *index});
    // One created channel is enough to exempt the connection from the channel deadline from then
    // on.
    created_a_channel_ = true;
    const Variable& variable = variables.at(*index);
    // Read access is always granted; write access only when the variable is writable.
    const std::uint32_t rights = ca::kReadAccess | (variable.writable() ? ca::kWriteAccess : 0);
    // Access rights are queued ahead of the create reply, which carries the native type, count 1,
    // the client's cid and the new sid.
    ca::append_message(output_, {.command = ca::kAccessRights, .parameter1 = cid, .parameter2 = rights});
    ca::append_message(output_, {.command = ca::kCreateChannel,
                                 .data_type = native_dbr_type(variable.native_type()),
                                 .data_count = 1, .parameter1 = cid, .parameter2 = sid});
}

void Circuit::clear_channel(const ca::Header& h) {
    const std::uint32_t sid = h.parameter1;
    // An unknown sid is still answered with a CLEAR_CHANNEL reply.
    channels_.erase(sid);
    // The channel's subscriptions go with it, so they stop counting against max_subscriptions.
    std::erase_if(subscriptions_, [sid](const auto& entry) { return entry.second.sid == sid; });
    ca::append_message(output_,
                       {.command = ca::kClearChannel, .parameter1 = sid, .parameter2 = h.parameter2});
}

void Circuit::read_notify(const ca::Header& h, const VariableTable& variables) {
    ca::Header reply{.command = ca::kReadNotify, .data_type = h.data_type,
                     .data_count = clamp_count(h.data_count), .parameter2 = h.parameter2};
    const Channel* ch = channel(h.parameter1);
    if (ch == nullptr) {
        reply.parameter1 = ca::kGetFail;
    } else if (!count_supported(h.data_count)) {
        reply.parameter1 = ca::kBadCount;
    } else if (auto value = encode_dbr(h.data_type, variables.at(ch->variable))) {
        // A request for count 0 (native) is answered with count 1.
        reply.data_count = 1;
        reply.parameter1 = ca::kNormal;
        ca::append_message(output_, reply, *value);
        return;
    } else {
        reply.parameter1 = value.error();
    }
    ca::append_message(output_, reply);
}

void Circuit::add_subscription(const ca::Header& h, std::span<const std::uint8_t> payload,
                               const VariableTable& variables) {
    // The client's subscription id is the key, so a repeated id replaces the earlier subscription;
    // that is why an existing id passes the limit check.
    const std::uint32_t subscription_id = h.parameter2;
    ca::Header refusal{.command = ca::kEventAdd, .data_type = h.data_type,
                       .data_count = clamp_count(h.data_count), .parameter2 = subscription_id};
    const Channel* ch = channel(h.parameter1);
    if (ch == nullptr) {
        refusal.parameter1 = ca::kAddFail;
    } else if (!count_supported(h.data_count)) {
        refusal.parameter1 = ca::kBadCount;
    } else if (auto probe = encode_dbr(h.data_type, variables.at(ch->variable)); !probe) {
        refusal.parameter1 = probe.error();
    } else if (subscriptions_.size() >= limits_.max_subscriptions &&
               !subscriptions_.contains(subscription_id)) {
        refusal.parameter1 = ca::kAddFail;
    } else {
        // The mask follows three legacy floats; clients older than that get value and alarm.
        const std::uint16_t mask = payload.size() >= 14
                                       ? static_cast<std::uint16_t>(payload[12] << 8 | payload[13])
                                       : ca::kEventValue | ca::kEventAlarm;
        Subscription& subscription = subscriptions_[subscription_id];
        subscription = Subscription{.sid = h.parameter1, .data_type = h.data_type, .mask = mask};
        // The first value is posted at once, whatever the versions are.
        post_value(subscription_id, subscription, variables.at(ch->variable));
        return;
    }
    // A refusal is an EVENT_ADD reply with its status in parameter1.
    ca::append_message(output_, refusal);
}

void Circuit::cancel_subscription(const ca::Header& h) {
    const auto it = subscriptions_.find(h.parameter2);
    // An unknown id is ignored without a reply.
    if (it == subscriptions_.end()) return;
    subscriptions_.erase(it);
    ca::append_message(output_, {.command = ca::kEventAdd, .data_type = h.data_type,
                                 .data_count = clamp_count(h.data_count), .parameter1 = h.parameter1,
                                 .parameter2 = h.parameter2});
}

void Circuit::write(const ca::Header& h, std::span<const std::uint8_t> payload,
                    VariableTable& variables) {
    const Channel* ch = channel(h.parameter1);
    ca::Status status = ca::kNormal;
    // The checks run in order: channel, write access, string type, then count 1.
    if (ch == nullptr) {
        status = ca::kPutFail;
    } else if (!variables.at(ch->variable).writable()) {
        status = ca::kNoWriteAccess;
    } else if (h.data_type != ca::kDbrString) {
        status = ca::kBadType;
    } else if (h.data_count != 1) {
        status = ca::kBadCount;
    } else {
        // One extra byte keeps a 40-byte payload with no NUL terminated; a shorter payload copies
        // only its own size.
        char text[ca::kStringSize + 1] = {};
        std::memcpy(text, payload.data(), std::min(payload.size(), ca::kStringSize));
        Variable& variable = variables.at(ch->variable);
        if (variable.write_text(text)) {
            // A write that is accepted is sampled at once, so post_monitors in this round sends
            // the new text.
            variable.sample(epics_now());
        } else {
            status = ca::kPutFail;
        }
    }
    // WRITE_NOTIFY is always answered with its status; a plain WRITE is answered only when it
    // fails.
    if (h.command == ca::kWriteNotify) {
        ca::append_message(output_, {.command = ca::kWriteNotify, .data_type = h.data_type,
                                     .data_count = clamp_count(h.data_count), .parameter1 = status,
                                     .parameter2 = h.parameter2});
    } else if (status != ca::kNormal) {
        // A plain write has no reply of its own: report the failure as an error.
        std::vector<std::uint8_t> report;
        ca::Writer w(report);
        // The error payload starts with a copy of the request header, followed by the message
        // text.
        w.header(h.command, 0, h.data_type, clamp_count(h.data_count), h.parameter1, h.parameter2);
        constexpr std::string_view kMessage = "write refused";
        w.bytes(std::span(reinterpret_cast<const std::uint8_t*>(kMessage.data()), kMessage.size()));
        w.u8(0);
        // parameter1 is the client's cid, or 0 for an unknown channel; parameter2 is the status.
        ca::append_message(output_, {.command = ca::kError, .parameter1 = ch ? ch->cid : 0,
                                     .parameter2 = status},
                           report);
    }
}

void Circuit::post_monitors(const VariableTable& variables) {
    // While events are off, nothing is posted, but versions are kept, so changes made meanwhile
    // post once events are back on.
    if (!events_enabled_) return;
    for (auto& [subscription_id, subscription] : subscriptions_) {
        // A client that does not keep up gets the latest value once it does.
        if (output_full()) return;
        const Channel* ch = channel(subscription.sid);
        if (ch == nullptr) continue;
        const Variable& variable = variables.at(ch->variable);
        // A LOG subscription counts as a value subscription.
        const bool value_changed = (subscription.mask & (ca::kEventValue | ca::kEventLog)) != 0 &&
                                   variable.value_version() != subscription.sent_value_version;
        const bool alarm_changed = (subscription.mask & ca::kEventAlarm) != 0 &&
                                   variable.alarm_version() != subscription.sent_alarm_version;
        // One message carries both a value change and an alarm change.
        if (value_changed || alarm_changed) post_value(subscription_id, subscription, variable);
    }
}

void Circuit::post_value(std::uint32_t subscription_id, Subscription& subscription,
                         const Variable& variable) {
    const auto value = encode_dbr(subscription.data_type, variable);
    if (!value) return;  // refused when the subscription was made
    ca::append_message(output_, {.command = ca::kEventAdd, .data_type = subscription.data_type,
                                 .data_count = 1, .parameter1 = ca::kNormal,
                                 .parameter2 = subscription_id},
                       *value);
    // Recording the sent versions keeps unchanged variables from being posted again.
    subscription.sent_value_version = variable.value_version();
    subscription.sent_alarm_version = variable.alarm_version();
}

bool Circuit::send(Clock::time_point now) {
    while (output_sent_ < output_.size()) {
        const ssize_t sent = ::send(socket_.get(), output_.data() + output_sent_,
                                    output_.size() - output_sent_, MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent > 0) {
            output_sent_ += static_cast<std::size_t>(sent);
            last_output_progress_ = now;
        } else if (sent < 0 && errno == EINTR) {
            continue;
        } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            // A zero-length send or any other error drops the connection.
            return false;
        }
    }
    // Once everything is sent, the buffer is emptied and the stall clock restarts.
    if (output_sent_ == output_.size()) {
        output_.clear();
        output_sent_ = 0;
        last_output_progress_ = now;
        return true;
    }
    // The sent prefix is erased only when it is more than half the buffer; for example, with 6000
    // of 10000 bytes sent, 6000 bytes are removed.
    if (output_sent_ > output_.size() / 2) {
        output_.erase(output_.begin(), output_.begin() + static_cast<std::ptrdiff_t>(output_sent_));
        output_sent_ = 0;
    }
    // The connection is dropped when no byte has gone out for longer than stall_timeout.
    return now - last_output_progress_ <= limits_.stall_timeout;
}

}  // namespace simple_pv
