// The host's log of calls: each call in order of its start, at most
// set_log_limit's limit of them (the older half is dropped when it is full), each
// reported to on_log as it starts and again as it returns.
#include "host/host_log.h"

#include "host/host.h"

namespace standin {

namespace detail {

Call MakeCall(uint64_t seq, Direction direction, Half half, Entry entry, const void* record, int32_t opcode,
              int32_t index, int32_t value, intptr_t ptr, float fvalue) {
    Call call;
    call.seq = seq;
    call.direction = direction;
    call.half = half;
    call.entry = entry;
    call.record = record;
    call.opcode = opcode;
    call.index = index;
    call.value = value;
    call.ptr = ptr;
    call.fvalue = fvalue;
    return call;
}

}  // namespace detail

void Host::ClearLog() {
    log_base_ += log_.size();
    log_.clear();
}

size_t Host::BeginLogged(Direction direction, Half half, Entry entry, const void* record, int32_t opcode,
                         int32_t index, int32_t value, intptr_t ptr, float fvalue, uint64_t seq,
                         const BreachKind* breach) {
    if (log_.size() >= log_limit_) {
        const size_t drop = log_.size() / 2;
        log_.erase(log_.begin(), log_.begin() + static_cast<std::ptrdiff_t>(drop));
        log_base_ += drop;
    }
    log_.push_back(detail::MakeCall(seq, direction, half, entry, record, opcode, index, value, ptr, fvalue));
    if (breach != nullptr) {
        log_.back().breach = true;
        log_.back().breach_kind = *breach;
    }
    if (on_log) on_log(log_.back());
    return log_base_ + log_.size() - 1;
}

Call* Host::Logged(size_t position) {
    if (position == detail::kNotLogged || position < log_base_ || position - log_base_ >= log_.size())
        return nullptr;
    return &log_[position - log_base_];
}

void Host::EndLogged(size_t position, intptr_t answer, const Call* handed) {
    Call* call = Logged(position);
    if (call == nullptr) return;  // not recorded, or dropped or cleared meanwhile
    call->answer = answer;
    call->returned = true;
    if (handed == nullptr || handed->handed == Handed::Nothing) {
        if (on_log) on_log(*call);
        return;
    }
    call->handed = handed->handed;
    call->handed_cell = handed->handed_cell;
    call->handed_length = handed->handed_length;
    if (!on_log) return;
    Call reported = *call;  // the text only for the report: the log keeps no pointer
    reported.handed_text = handed->handed_text;
    on_log(reported);
}

}  // namespace standin
