#include "sim/frame-faults.h"

#include "sim/text.h"

namespace sim {

bool FaultEffects::any() const {
    return drop || crc || late || status || raw || !split.empty() || shortWrite;
}

std::string FaultEffects::describe() const {
    std::string text;
    const auto add = [&text](const std::string& word) {
        if (!text.empty()) text += ' ';
        text += word;
    };
    if (shortWrite) add("short-write=" + std::to_string(*shortWrite));
    if (raw) add("raw=" + quoted(hexBytes(*raw)));
    if (status) add("status=" + hex8(*status));
    if (crc) add("crc");
    if (drop) add("drop");
    if (!split.empty()) {
        std::string pieces;
        for (std::size_t piece : split) pieces += (pieces.empty() ? "" : ",") + std::to_string(piece);
        add("split=" + pieces);
    }
    if (late) add("late");
    return text;
}

FrameFaults::FrameFaults(std::vector<FaultRule> rules)
    : rules_(std::move(rules)), starts_(rules_.size(), 0) {
    // A rule by request keeps start 0, meaning not triggered yet, until plan() sees its request.
    for (std::size_t i = 0; i < rules_.size(); ++i)
        if (!rules_[i].byRequest) starts_[i] = rules_[i].frame;
}

FaultPlan FrameFaults::plan(std::uint32_t frame, const Bytes& bytes, const std::string& adapter,
                            std::uint32_t run) {
    if (kindOf(bytes) == FrameKind::Request) {
        const std::uint8_t type = bytes[4];
        const std::uint32_t seen = ++requestsSeen_[type];
        for (std::size_t i = 0; i < rules_.size(); ++i)
            if (rules_[i].byRequest && rules_[i].type == type && rules_[i].occurrence == seen)
                starts_[i] = frame;
    }

    FaultPlan plan;
    FaultEffects& merged = plan.effects;
    for (std::size_t i = 0; i < rules_.size(); ++i) {
        const FaultRule& rule = rules_[i];
        if (!rule.adapter.empty() && rule.adapter != adapter) continue;
        if (rule.run != 0 && rule.run != run) continue;
        const std::uint32_t start = starts_[i];
        if (start == 0 || frame < start) continue;
        if (!rule.countAll && frame - start >= rule.count) continue;

        const FaultEffects& effects = rule.effects;
        plan.matched = true;
        merged.drop = merged.drop || effects.drop;
        merged.crc = merged.crc || effects.crc;
        merged.late = merged.late || effects.late;
        if (!merged.raw && !merged.status) {
            merged.raw = effects.raw;
            merged.status = effects.status;
        }
        if (merged.split.empty()) merged.split = effects.split;
        if (!merged.shortWrite) merged.shortWrite = effects.shortWrite;
    }
    return plan;
}

}  // namespace sim
